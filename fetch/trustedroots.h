#ifndef TRUSTEDROOTS_H
#define TRUSTEDROOTS_H

// The built-in root certificates (PEM), embedded when the helper is built
// from fetch/roots/trusted-roots.pem. No certificate store is read at run time.
extern const char kTrustedRootsPem[];

#endif
