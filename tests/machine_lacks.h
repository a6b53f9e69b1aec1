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
// No mount or network namespace to be had (unshare refused, as in some
// containers): a tree without /proc and a resolver that never answers
// cannot be built for the launcher.
inline constexpr std::string_view kLacksNamespaces = "this machine gives no mount or network namespace";

// Not root: no directory can be given to another account, so a launcher
// that reads a directory another account owns cannot be played.
inline constexpr std::string_view kLacksRoot = "not running as root: no directory can be another account's";
// BNU.COM, a freeware FOSSIL driver with no source, is never in the
// repository: the DOS tests over it use the copy that STATDOOR_BNU names,
// or ../shared/dos/bnu/BNU.COM beside the source tree, and without one
// those cases cannot be played.
inline constexpr std::string_view kLacksBnu = "no BNU.COM (set STATDOOR_BNU, or put it in ../shared/dos/bnu/)";

inline constexpr std::string_view kMachineLacks[] = {kLacksIpv6Loopback, kLacksNobodyReach, kLacksNamespaces,
                                                     kLacksRoot, kLacksBnu};

// Begins a skip for `lack`, one of the above; the test streams its details.
#define SKIP_FOR_LACK(lack) GTEST_SKIP() << (lack) << ": "
