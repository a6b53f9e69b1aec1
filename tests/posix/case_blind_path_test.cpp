// The case-blind lookup that the door's file services and the kit share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/posix/case_blind_path.h"

TEST(CaseBlindPath, FindsTheEntryWhateverLetterCaseTheNameHas)
{
    char dir[] = "/tmp/statdoor-case-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    for (const char* name : {"KLSDOOR.DA1", "door.sys", "Door.Sys"})
        close(open((d + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    struct Case {
        std::string Asked, Found;
    } cases[] = {
        {d + "/KLSDOOR.DA1", d + "/KLSDOOR.DA1"}, // as it stands
        {d + "/klsdoor.da1", d + "/KLSDOOR.DA1"}, // the one entry in another case
        {d + "/door.sys", d + "/door.sys"},       // an exact name wins over the other case
        {d + "/DOOR.SYS", d + "/Door.Sys"},       // of two in other cases, the first in byte order
        {d + "/chain.txt", d + "/chain.txt"},     // none: as it stands
        {d + "/nodir/door.sys", d + "/nodir/door.sys"},
        {d + "/", d + "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaseBlindPath(c.Asked), c.Found) << c.Asked;
    for (const char* name : {"KLSDOOR.DA1", "door.sys", "Door.Sys"})
        unlink((d + "/" + name).c_str());
    rmdir(dir);
}
