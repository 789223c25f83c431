#ifndef HTTPSYNTAX_H
#define HTTPSYNTAX_H

#include <string>
#include <string_view>

// An HTTP token (RFC 9110): method names and header field names.
bool isHttpToken(std::string_view text);

// A header field value: no control byte but the tab; 0x80 and above pass.
bool isHttpFieldValue(std::string_view text);

// Removes blanks and tabs at both ends, as around a header field value.
std::string_view trimBlanks(std::string_view text);

std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Base64 with the standard alphabet and padding (RFC 4648).
std::string base64Encode(std::string_view data);

#endif
