// statdoor: the BBS door that shows a caller's account statistics.
#include "app/flow.h"
#include "app/options.h"
#include "platform/dos.h"

int main(int argc, char** argv)
{
    DoorAnswerOptions(argc, argv);
    DosStart(argc, argv);
    DoorMain();
}
