// The database plugin's launch cookie: the environment variable the host sets and the value it
// must hold. Both sides use these constants; constant data only.
#ifndef PLUGIN_HANDSHAKE_COOKIE_H_
#define PLUGIN_HANDSHAKE_COOKIE_H_

namespace plugin {

inline constexpr char kDatabaseMagicCookieKey[] = "QUARN_DATABASE_PLUGIN";
inline constexpr char kDatabaseMagicCookieValue[] = "6a1f3e8c-52d4-4b9e-a0c7-3d91f2b84e65";

}  // namespace plugin

#endif  // PLUGIN_HANDSHAKE_COOKIE_H_
