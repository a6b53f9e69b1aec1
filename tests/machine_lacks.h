// The only reasons a test may skip for: what a machine truly lacks. The test
// programs' main (tests/test_main.cpp) fails a test that skips for anything
// else, so a feature that breaks cannot pass as skipped.
#pragma once

#include <string_view>

// No IPv6 loopback (a container or kernel without ::1): the IPv6 cases of
// the tcp: line cannot be played.
inline constexpr std::string_view kLacksIpv6Loopback = "this machine cannot bind the IPv6 loopback";
// Root reads every file, so the unreadable drop file is met as nobody; a
// build tree that nobody cannot enter leaves those cases out.
inline constexpr std::string_view kLacksNobodyReach = "running as root and nobody cannot reach the built door";

// The guide's direct recipes are played through the programs they name
// (socat, inetd, xinetd, sshd, a telnet client), which scripts/setup installs.
inline constexpr std::string_view kLacksRecipeProgram = "a program a recipe names is not installed";
// No mount or network namespace to be had (unshare refused, as in some
// containers): a tree without /proc and a resolver that never answers
// cannot be built for the launcher.
inline constexpr std::string_view kLacksNamespaces = "this machine gives no mount or network namespace";

// A sanitized build's run-time reads its own settings and the process's
// threads from /proc: its programs cannot run in a tree without it.
inline constexpr std::string_view kLacksProcForSanitizers = "a sanitized build's run-time needs /proc";

inline constexpr std::string_view kMachineLacks[] = {kLacksIpv6Loopback, kLacksNobodyReach, kLacksRecipeProgram,
                                                      kLacksNamespaces, kLacksProcForSanitizers};

// Begins a skip for `lack`, one of the above; the test streams its details.
#define SKIP_FOR_LACK(lack) GTEST_SKIP() << (lack) << ": "
