#ifndef VANTEL_IDNA_H
#define VANTEL_IDNA_H

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// "domain to ASCII" with beStrict false: UTS #46 ToASCII with
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false and
// VerifyDnsLength=false. nullopt on failure.
std::optional<std::string> domainToAscii(std::u32string_view domain);

}

#endif
