// statdoor: the BBS door that shows a caller's account statistics.
#include "app/flow.h"
#include "platform/dos.h"

int main(int argc, char** argv)
{
    DosStart(argc, argv);
    DoorMain();
}
