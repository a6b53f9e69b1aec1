// The door's own options: one usage text for both homes, with what differs
// between them (names, settings, where the manual is) from the platform.
#include "app/options.h"

#include <string>

#include "platform/dos.h"

namespace {

// The usage text; the platform fills in its names and settings.
std::string DoorUsage(const DosProgramFacts& program)
{
    return "usage: " + program.Name + " NODE\n" +
           "       " + program.Name + " --help | --version\n"
           "The BBS door that shows a caller's account statistics. The BBS starts it\n"
           "for one caller: it reads the drop file KLSDOOR.DA<NODE> in the BBS's\n"
           "directory and draws the screen on the console and the caller's line until\n"
           "Return. " + program.LongName + " reads the long record (1704 bytes), " + program.ShortName +
           " the short\n"
           "one (742 bytes).\n"
           "settings (environment):\n"
           "  KELPSTACK         the BBS's directory, where the drop file lies\n" +
           program.Settings +
           "exit status 0 for every ordinary end, 255 after " + program.BreakKeys + ",\n"
           "else the number of a run-time error\n" +
           program.Manual;
}

} // namespace

void DoorAnswerOptions(int argc, char** argv)
{
    if (argc < 2)
        return;
    const std::string option = argv[1];
    const DosProgramFacts program = DosProgram(argv[0]);
    if (option == "--help" || option == "-h" || (program.SlashHelp && option == "/?"))
        DosAnswer(DoorUsage(program));
    if (option == "--version" || option == "-V")
        DosAnswer(program.Name + " " + STATDOOR_VERSION + "\n");
}
