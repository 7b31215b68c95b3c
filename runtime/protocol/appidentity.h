#ifndef APPIDENTITY_H
#define APPIDENTITY_H

// Who the program is: the names its settings and data folders are filed under,
// and the exit code that asks for a restart.
namespace AppIdentity {

inline constexpr char Organization[] = "Corvalent Network Systems";
inline constexpr char Application[] = "Vexto";
inline constexpr char Version[] = "2.5.1.0";
// The event loop's exit code after which the program starts itself again.
inline constexpr int RestartCode = 201;
// Set to 1 in the environment, the program may leave a core file when it
// crashes (for debugging); otherwise it never does: a core holds its secrets in clear.
inline constexpr char CoreDumpsVariable[] = "VEXTO_CORE_DUMPS";

} // namespace AppIdentity

#endif // APPIDENTITY_H
