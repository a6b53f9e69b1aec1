// MINCPP.EXE: the DOS benchmark's floor for start-up and size, a minimal
// DJGPP C++ program that uses std::string and sends one byte to COM1 with
// int 14h 01h.
#include <dpmi.h>
#include <string>

int main(int argc, char** argv)
{
    std::string text = argc > 1 ? argv[1] : "x";
    __dpmi_regs regs{};
    regs.h.ah = 0x01;
    regs.h.al = static_cast<unsigned char>(text[0]);
    __dpmi_int(0x14, &regs);
    return 0;
}
