// The case-blind lookup that the door's file services and the kit share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/case_blind_path.h"

namespace {

// Makes `name` in `dir`, last written `secondsAgo` seconds back.
void MakeWritten(const std::string& dir, const char* name, int secondsAgo)
{
    std::string path = dir + "/" + name;
    close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    timespec when {};
    clock_gettime(CLOCK_REALTIME, &when);
    when.tv_sec -= secondsAgo;
    const timespec times[2] = {when, when};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

TEST(CaseBlindPath, FindsTheNewestEntryWhateverLetterCaseTheNameHas)
{
    char dir[] = "/tmp/statdoor-case-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    struct File {
        const char* Name;
        int SecondsAgo;
    };
    // WWIV empties a node's directory only at logon and logoff: an earlier
    // door's upper-case DOOR.SYS stays beside the door.sys WWIV has just
    // written. Door.Sys and DOOR.sys were written at one moment.
    const File kFiles[] = {
        {"KLSDOOR.DA1", 0}, {"DOOR.SYS", 600}, {"door.sys", 0}, {"CHAIN.TXT", 5},
        {"chain.txt", 9},   {"Door32.Sys", 3}, {"DOOR32.sys", 3},
    };
    for (const File& f : kFiles)
        MakeWritten(d, f.Name, f.SecondsAgo);
    struct Case {
        std::string Asked, Found;
    } cases[] = {
        {d + "/KLSDOOR.DA1", d + "/KLSDOOR.DA1"}, // as it stands, the only one
        {d + "/klsdoor.da1", d + "/KLSDOOR.DA1"}, // the one entry in another case
        {d + "/DOOR.SYS", d + "/door.sys"},       // the newest, not the name as it stands
        {d + "/Door.sys", d + "/door.sys"},
        {d + "/chain.txt", d + "/CHAIN.TXT"},
        {d + "/door32.sys", d + "/DOOR32.sys"},   // written together: the first in byte order
        {d + "/dorinfo1.def", d + "/dorinfo1.def"}, // none: as it stands
        {d + "/nodir/door.sys", d + "/nodir/door.sys"},
        {d + "/", d + "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaseBlindPath(c.Asked), c.Found) << c.Asked;
    for (const File& f : kFiles)
        unlink((d + "/" + f.Name).c_str());
    rmdir(dir);
}
