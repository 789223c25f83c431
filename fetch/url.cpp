/*
 * Turns URL text into a Url and back. parse first cleans the input, then Parser::run feeds each
 * code point, followed by one kEof, to step. step switches on m_state, and a state hands the
 * current character to the next state by moving m_pointer back one. Scheme, authority, host and
 * port text collect in m_buffer and the current path segment in m_pathBuffer, so each state must
 * clear what it consumed. A false return from any step makes parse return nullopt. Relative input
 * reads the scheme, authority, path and query it lacks from the base Url.
 */
#include "url.h"

#include "urlcodec.h"
#include "urlhost.h"

namespace url {

namespace {

using namespace detail;

// Returned by at for any index outside the input, and fed once after the last character so that
// each state can close its pending token.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr unsigned kMaxPort = 65535;

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// These schemes treat a backslash as a slash, must have a non-empty host and use the special query
// encode set.
bool isSpecialScheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
            || scheme == "file";
}

std::optional<std::uint16_t> defaultPort(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Serves both narrow and UTF-32 views. It accepts "C:" and "c|", not "C:x" or "1:".
template<typename Text>
bool isWindowsDriveLetter(const Text &text)
{
    return text.size() == 2 && isAsciiAlpha(char32_t(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool isNormalizedWindowsDriveLetter(std::string_view text)
{
    return isWindowsDriveLetter(text) && text[1] == ':';
}

// The letter must be followed by the end of the text or by "/", "\", "?" or "#": "C:/x" counts,
// "C:x" does not.
bool startsWithWindowsDriveLetter(std::u32string_view text)
{
    if (text.size() < 2 || !isWindowsDriveLetter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    const char32_t third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only text is folded, so lower must already be lower case.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (asciiLower(char32_t(text[i])) != char32_t(lower[i]))
            return false;
    }
    return true;
}

bool isSingleDotSegment(std::string_view segment)
{
    return segment == "." || equalsIgnoringAsciiCase(segment, "%2e");
}

// Encoded dots count too, so ".%2E" and "%2e%2e" also climb one segment.
bool isDoubleDotSegment(std::string_view segment)
{
    return segment == ".." || equalsIgnoringAsciiCase(segment, ".%2e") || equalsIgnoringAsciiCase(segment, "%2e.")
            || equalsIgnoringAsciiCase(segment, "%2e%2e");
}

// An empty path stays empty.
void shortenPath(Url &url)
{
    // A drive letter is the root of a file path: ".." never climbs above it.
    if (url.scheme == "file" && url.path.size() == 1 && isNormalizedWindowsDriveLetter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

// Trims every leading and trailing code point up to 0x20, then drops tabs, LF and CR anywhere
// inside. For example " a\tb\n" becomes "ab".
std::u32string preprocess(std::string_view input)
{
    std::u32string text = decodeUtf8(input);
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= 0x20)
        ++begin;
    while (end > begin && text[end - 1] <= 0x20)
        --end;
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != 0x09 && text[i] != 0x0A && text[i] != 0x0D)
            out += text[i];
    }
    return out;
}

// Holds the state of one parse. run is meant to be called once.
class Parser
{
public:
    Parser(std::u32string input, const Url *base) : m_input(std::move(input)), m_base(base) {}
    std::optional<Url> run();

private:
    // A negative index is valid input here, since the Scheme state sets m_pointer to -1 before run
    // increments it.
    char32_t at(std::ptrdiff_t i) const
    {
        return i >= 0 && std::size_t(i) < m_input.size() ? m_input[std::size_t(i)] : kEof;
    }
    bool remainingStartsWith(char32_t c) const { return at(m_pointer + 1) == c; }
    // Clamped, so at the kEof step it yields an empty view.
    std::u32string_view fromPointer() const
    {
        return std::u32string_view(m_input).substr(std::min(std::size_t(m_pointer), m_input.size()));
    }
    bool special() const { return isSpecialScheme(m_url.scheme); }
    bool step(char32_t c);   // false on failure
    bool pathState(char32_t c);
    // On "?" or "#", starts an empty query or fragment and says so.
    bool beginQueryOrFragment(char32_t c)
    {
        if (c == '?') {
            m_url.query = std::string();
            m_state = State::Query;
            return true;
        }
        if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
            return true;
        }
        return false;
    }
    // Requires a non-null m_base; it is only reached from states that are entered with a base.
    void copyAuthorityFromBase()
    {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
    }

    std::u32string m_input;
    const Url *m_base;
    Url m_url;
    State m_state = State::SchemeStart;
    std::ptrdiff_t m_pointer = 0;
    std::u32string m_buffer;
    std::string m_pathBuffer;
    // Set by the first "@" in the authority. Every later "@" puts the text before it back into the
    // credentials as "%40".
    bool m_atSignSeen = false;
    // Keeps a ":" inside an IPv6 literal from starting the port.
    bool m_insideBrackets = false;
    // Only the first ":" in the credentials splits username from password; later ones are encoded
    // into the password.
    bool m_passwordTokenSeen = false;
};

// The loop stops only after a step at or past the end. A state that steps back at kEof gets kEof
// again in its new state, because the pointer returns to size.
std::optional<Url> Parser::run()
{
    const auto size = std::ptrdiff_t(m_input.size());
    for (;;) {
        if (!step(at(m_pointer)))
            return std::nullopt;
        if (m_pointer >= size)
            break;
        ++m_pointer;
    }
    return std::move(m_url);
}

bool Parser::step(char32_t c)
{
    switch (m_state) {
    // A first character that is not a letter means there is no scheme, so it is read again in
    // NoScheme.
    case State::SchemeStart:
        if (isAsciiAlpha(c)) {
            m_buffer += asciiLower(c);
            m_state = State::Scheme;
        } else {
            m_state = State::NoScheme;
            --m_pointer;
        }
        return true;

    case State::Scheme:
        if (isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.') {
            m_buffer += asciiLower(c);
        } else if (c == ':') {
            // The scheme is fixed only at ":", after folding: "HTTP:" gives "http".
            m_url.scheme = encodeUtf8(m_buffer);
            m_buffer.clear();
            if (m_url.scheme == "file") {
                m_state = State::File;
            } else if (special() && m_base && m_base->scheme == m_url.scheme) {
                m_state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
                m_state = State::SpecialAuthoritySlashes;
            } else if (remainingStartsWith('/')) {
                m_state = State::PathOrAuthority;
                ++m_pointer;
            } else {
                // A non-special scheme without a slash after it, such as "mailto:x", gets an
                // opaque path.
                m_url.hasOpaquePath = true;
                m_state = State::OpaquePath;
            }
        } else {
            // Not a scheme after all: start over without one.
            m_buffer.clear();
            m_state = State::NoScheme;
            // Set to -1 because run increments it, so parsing starts again at 0.
            m_pointer = -1;
        }
        return true;

    case State::NoScheme:
        // Without a base nothing relative can be resolved. Against an opaque base only a fragment
        // such as "#x" is accepted.
        if (!m_base || (m_base->hasOpaquePath && c != '#'))
            return false;
        if (m_base->hasOpaquePath) {
            m_url.scheme = m_base->scheme;
            m_url.hasOpaquePath = true;
            m_url.opaquePath = m_base->opaquePath;
            m_url.query = m_base->query;
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else {
            m_state = m_base->scheme == "file" ? State::File : State::Relative;
            --m_pointer;
        }
        return true;

    case State::SpecialRelativeOrAuthority:
        if (c == '/' && remainingStartsWith('/')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
            ++m_pointer;
        } else {
            m_state = State::Relative;
            --m_pointer;
        }
        return true;

    case State::PathOrAuthority:
        if (c == '/') {
            m_state = State::Authority;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    // At the end of input the base path and query are kept whole. "?q" keeps the base path with a
    // new query. Anything else drops the last base segment: base /a/b with input "c" gives [a] and
    // then /a/c.
    case State::Relative:
        m_url.scheme = m_base->scheme;
        if (c == '/' || (special() && c == '\\')) {
            m_state = State::RelativeSlash;
        } else {
            copyAuthorityFromBase();
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (!beginQueryOrFragment(c) && c != kEof) {
                m_url.query.reset();
                shortenPath(m_url);
                m_state = State::Path;
                --m_pointer;
            }
        }
        return true;

    case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            m_state = State::Authority;
        } else {
            copyAuthorityFromBase();
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    // Consumes "//" when both slashes are there and otherwise re-reads the character. The next
    // state swallows any further slashes or backslashes.
    case State::SpecialAuthoritySlashes:
        m_state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remainingStartsWith('/'))
            ++m_pointer;
        else
            --m_pointer;
        return true;

    case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
            m_state = State::Authority;
            --m_pointer;
        }
        return true;

    case State::Authority:
        if (c == '@') {
            // Only the last "@" ends the credentials; earlier ones belong to them.
            if (m_atSignSeen)
                m_buffer.insert(0, U"%40");
            m_atSignSeen = true;
            for (char32_t cp : m_buffer) {
                if (cp == ':' && !m_passwordTokenSeen) {
                    m_passwordTokenSeen = true;
                    continue;
                }
                appendPercentEncoded(m_passwordTokenSeen ? m_url.password : m_url.username, cp,
                                     EncodeSet::Userinfo);
            }
            m_buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            // "user@" with nothing after it leaves no host and fails.
            if (m_atSignSeen && m_buffer.empty())
                return false;
            // Rewinds to the first buffered character so that Host re-reads it. With buffer "h"
            // and "/" at position p, the pointer becomes p-2, and run's increment lands on the "h"
            // at p-1.
            m_pointer -= std::ptrdiff_t(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = State::Host;
        } else {
            m_buffer += c;
        }
        return true;

    case State::Host:
        if (c == ':' && !m_insideBrackets) {
            if (m_buffer.empty())
                return false;
            m_url.host = parseHost(m_buffer, !special());
            if (!m_url.host)
                return false;
            m_buffer.clear();
            m_state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --m_pointer;
            // Special schemes need a non-empty host. Other schemes may keep an empty one.
            if (special() && m_buffer.empty())
                return false;
            m_url.host = parseHost(m_buffer, !special());
            if (!m_url.host)
                return false;
            m_buffer.clear();
            m_state = State::PathStart;
        } else {
            if (c == '[')
                m_insideBrackets = true;
            else if (c == ']')
                m_insideBrackets = false;
            m_buffer += c;
        }
        return true;

    case State::Port:
        if (isAsciiDigit(c)) {
            m_buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!m_buffer.empty()) {
                // Checked after each digit, so an overlong port fails early: "65536" fails on its
                // last digit. "h:/" with no digits leaves the port unset.
                unsigned port = 0;
                for (char32_t d : m_buffer) {
                    port = port * 10 + unsigned(d - '0');
                    if (port > kMaxPort)
                        return false;
                }
                // An unset optional never equals a number, so schemes without a default keep every
                // port.
                if (defaultPort(m_url.scheme) == port)
                    m_url.port.reset();
                else
                    m_url.port = std::uint16_t(port);
                m_buffer.clear();
            }
            m_state = State::PathStart;
            --m_pointer;
        } else {
            // Any other character ends the port with a failure: "h:8a" fails.
            return false;
        }
        return true;

    case State::File:
        m_url.scheme = "file";
        // File URLs always have a host, empty unless one is parsed or copied from the base.
        m_url.host = std::string();
        if (c == '/' || c == '\\') {
            m_state = State::FileSlash;
        } else if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (!beginQueryOrFragment(c) && c != kEof) {
                m_url.query.reset();
                // If the rest names a drive, the base path is discarded; otherwise its last
                // segment is dropped as for any relative path.
                if (!startsWithWindowsDriveLetter(fromPointer()))
                    shortenPath(m_url);
                else
                    m_url.path.clear();
                m_state = State::Path;
                --m_pointer;
            }
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    case State::FileSlash:
        if (c == '/' || c == '\\') {
            m_state = State::FileHost;
        } else {
            if (m_base && m_base->scheme == "file") {
                m_url.host = m_base->host;
                // A single leading slash keeps the base's drive letter unless the input names its
                // own.
                if (!startsWithWindowsDriveLetter(fromPointer()) && !m_base->path.empty()
                    && isNormalizedWindowsDriveLetter(m_base->path[0]))
                    m_url.path.push_back(m_base->path[0]);
            }
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --m_pointer;
            if (isWindowsDriveLetter(m_buffer)) {
                // "file://C:/" names a drive, not a host: the letter starts the path.
                m_pathBuffer = encodeUtf8(m_buffer);
                m_buffer.clear();
                m_state = State::Path;
            } else if (m_buffer.empty()) {
                m_url.host = std::string();
                m_state = State::PathStart;
            } else {
                m_url.host = parseHost(m_buffer, false);
                if (!m_url.host)
                    return false;
                if (*m_url.host == "localhost")
                    m_url.host = std::string();
                m_buffer.clear();
                m_state = State::PathStart;
            }
        } else {
            m_buffer += c;
        }
        return true;

    case State::PathStart:
        // Special schemes consume one leading slash or backslash here. Non-special ones may start
        // a query or fragment right after the host, and leave the path empty at the end of input.
        if (special()) {
            m_state = State::Path;
            if (c != '/' && c != '\\')
                --m_pointer;
        } else if (!beginQueryOrFragment(c) && c != kEof) {
            m_state = State::Path;
            if (c != '/')
                --m_pointer;
        }
        return true;

    case State::Path:
        return pathState(c);

    case State::OpaquePath:
        if (beginQueryOrFragment(c) || c == kEof)
            return true;
        // The check is on the next character only.
        if (c == ' ') {
            // A space just before the query or fragment is encoded, so that
            // removing those later cannot leave a trailing space.
            m_url.opaquePath += remainingStartsWith('?') || remainingStartsWith('#') ? "%20" : " ";
        } else {
            appendPercentEncoded(m_url.opaquePath, c, EncodeSet::C0Control);
        }
        return true;

    case State::Query:
        if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else if (c != kEof) {
            // The encode set depends on whether the scheme is special.
            appendPercentEncoded(*m_url.query, c, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;

    case State::Fragment:
        if (c != kEof)
            appendPercentEncoded(*m_url.fragment, c, EncodeSet::Fragment);
        return true;
    }
    // Reached only if m_state holds no listed state.
    return false;
}

// Characters collect percent-encoded until a separator. Then ".." drops a segment, "." adds
// nothing, and anything else is pushed.
bool Parser::pathState(char32_t c)
{
    const bool slash = c == '/' || (special() && c == '\\');
    if (!(c == kEof || slash || c == '?' || c == '#')) {
        appendPercentEncoded(m_pathBuffer, c, EncodeSet::Path);
        return true;
    }
    if (isDoubleDotSegment(m_pathBuffer)) {
        shortenPath(m_url);
        // Without a following slash the path keeps a trailing slash: [a,b] with a final ".."
        // becomes [a,""] and serializes as "/a/".
        if (!slash)
            m_url.path.emplace_back();
    } else if (isSingleDotSegment(m_pathBuffer)) {
        if (!slash)
            m_url.path.emplace_back();
    } else {
        if (m_url.scheme == "file" && m_url.path.empty() && isWindowsDriveLetter(m_pathBuffer))
            m_pathBuffer[1] = ':';
        m_url.path.push_back(m_pathBuffer);
    }
    m_pathBuffer.clear();
    // Switches state only on "?" or "#". After a slash the Path state simply continues.
    beginQueryOrFragment(c);
    return true;
}

// Each segment gets a leading "/", so [a,""] gives "/a/" and an empty path gives "".
std::string serializePath(const Url &url)
{
    if (url.hasOpaquePath)
        return url.opaquePath;
    std::string out;
    for (const std::string &segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

}

std::optional<Url> parse(std::string_view input, const Url *base)
{
    return Parser(preprocess(input), base).run();
}

std::string percentDecode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands: "%zz" stays. The result
        // holds raw bytes, which need not be valid UTF-8.
        if (input[i] == '%' && i + 2 < input.size() && hexValue(char32_t(input[i + 1])) >= 0
            && hexValue(char32_t(input[i + 2])) >= 0) {
            out += char(hexValue(char32_t(input[i + 1])) * 16 + hexValue(char32_t(input[i + 2])));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

bool Url::isSpecial() const
{
    return isSpecialScheme(scheme);
}

std::string Url::serialize(bool excludeFragment) const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!hasOpaquePath && path.size() > 1 && path[0].empty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    out += serializePath(*this);
    if (query)
        out += "?" + *query;
    if (fragment && !excludeFragment)
        out += "#" + *fragment;
    return out;
}

std::string Url::serializeWithoutCredentials() const
{
    Url copy = *this;
    copy.username.clear();
    copy.password.clear();
    // The copy leaves this Url unchanged. The fragment is kept.
    return copy.serialize();
}

// Gives neither fragment nor authority. For an opaque path it returns the opaque text itself.
std::string Url::pathAndQuery() const
{
    std::string out = serializePath(*this);
    if (query)
        out += "?" + *query;
    return out;
}

}
