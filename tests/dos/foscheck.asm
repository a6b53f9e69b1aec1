; FOSCHECK.COM, for the DOS tests: calls a FOSSIL driver's functions on
; COM1 (port 0) against a test on the other end of the line, and writes what
; each answered to standard output, one line each, registers in hex:
;   04 AX BX                 init
;   1B AX size rev ibufr obufr ident    the driver's description
;   CD                       carrier came (03h AL bit 7), within 10 s
;   19 AX  0B AX             "HELLO" by 19h, "X" by 0Bh, "Y" by 01h, then 08h
;   0C AX  02 AX  18 AX text  0C AX    after the test sent "abc"; then
;                            "1" by 01h
;   0A AH                    after the test sent "def": 03h's AH after 0Ah
;   0F                       XON/XOFF on; "R" sent, then after a second
;                            "STOPPED" by 19h and 08h (the test holds it
;                            with XOFF and lets it go with XON)
;   NC AL                    03h's AL once carrier is gone (within 10 s)
; Build: nasm -f bin -o FOSCHECK.COM foscheck.asm
        cpu 386
        org 100h

        mov ax, 0400h
        xor bx, bx
        xor dx, dx
        int 14h
        push bx
        mov si, t_04
        call name
        call hexsp
        pop ax
        call hexline

        push cs
        pop es
        mov di, info
        mov cx, 19
        mov ah, 1Bh
        xor dx, dx
        int 14h
        mov si, t_1b
        call name
        call hexsp
        mov ax, [info]
        call hexsp
        movzx ax, byte [info + 2]
        call hexsp
        mov ax, [info + 8]
        call hexsp
        mov ax, [info + 12]
        call hexsp
        push ds
        lds si, [info + 4]
        call puts
        pop ds
        call crlf

        mov bx, 10 * 18
        call carrier
        jz .nocd
        mov si, t_cd
        call name
        call crlf
.nocd:
        mov ah, 19h
        mov cx, 5
        mov di, hello
        xor dx, dx
        int 14h
        push ax
        mov ax, 0B00h + 'X'
        xor dx, dx
        int 14h
        push ax
        mov ax, 0100h + 'Y'
        xor dx, dx
        int 14h
        mov ah, 08h
        xor dx, dx
        int 14h
        mov si, t_19
        call name
        pop bx
        pop ax
        push bx
        call hexsp
        mov si, t_0b
        call name
        pop ax
        call hexline

        mov cx, 3
        call waitrx
        mov si, t_0c
        call name
        mov ah, 0Ch
        xor dx, dx
        int 14h
        call hexsp
        mov si, t_02
        call name
        mov ah, 02h
        xor dx, dx
        int 14h
        call hexsp
        mov si, t_18
        call name
        mov di, text
        mov cx, 10
        mov ah, 18h
        xor dx, dx
        int 14h
        push ax
        call hexsp
        pop cx
        mov si, text
        add cx, si
        xchg bx, cx
        mov byte [bx], 0
        call puts
        mov al, ' '
        call putc
        mov si, t_0c
        call name
        mov ah, 0Ch
        xor dx, dx
        int 14h
        call hexline
        mov ax, 0100h + '1'     ; the test sends the next bytes after this
        xor dx, dx
        int 14h

        mov cx, 3
        call waitrx
        mov ah, 0Ah
        xor dx, dx
        int 14h
        mov ah, 03h
        xor dx, dx
        int 14h
        mov al, ah
        xor ah, ah
        push ax
        mov si, t_0a
        call name
        pop ax
        call hexline

        mov ax, 0F01h           ; XON/XOFF from the other end
        xor dx, dx
        int 14h
        mov ax, 0100h + 'R'
        xor dx, dx
        int 14h
        mov bx, 18
        call pause
        mov ah, 19h
        mov cx, 7
        mov di, stopped
        xor dx, dx
        int 14h
        mov ah, 08h
        xor dx, dx
        int 14h
        mov si, t_0f
        call name
        call crlf

        mov bx, 10 * 18
        call starttimer
.cd:    mov ah, 03h
        xor dx, dx
        int 14h
        test al, 80h
        jz .gone
        call elapsed
        jb .cd
.gone:  push ax
        mov si, t_nc
        call name
        pop ax
        xor ah, ah
        call hexline
        mov ax, 4C00h
        int 21h

; Waits up to BX ticks for carrier: ZF clear when it came.
carrier:
        call starttimer
.wait:  mov ah, 03h
        xor dx, dx
        int 14h
        test al, 80h
        jnz .done
        call elapsed
        jb .wait
        xor al, al
.done:  ret

; Waits (up to 10 s) until CX bytes wait in the driver (peeked at by 1Bh's
; free count).
waitrx: push cx
        mov bx, 10 * 18
        call starttimer
.wait:  push cs
        pop es
        mov di, info
        mov cx, 19
        mov ah, 1Bh
        xor dx, dx
        int 14h
        mov ax, [info + 8]
        sub ax, [info + 10]     ; bytes waiting
        pop cx
        push cx
        cmp ax, cx
        jae .done
        call elapsed
        jb .wait
.done:  pop cx
        ret

; BX ticks.
pause:  call starttimer
.wait:  call elapsed
        jb .wait
        ret

starttimer:
        push es
        push ax
        xor ax, ax
        mov es, ax
        mov ax, [es:046Ch]
        mov [started], ax
        pop ax
        pop es
        ret

; CF set while fewer than BX ticks have passed.
elapsed:
        push es
        push ax
        xor ax, ax
        mov es, ax
        mov ax, [es:046Ch]
        sub ax, [started]
        cmp ax, bx
        pop ax
        pop es
        ret

; The two letters at SI and a space.
name:   push ax
        lodsb
        call putc
        lodsb
        call putc
        mov al, ' '
        call putc
        pop ax
        ret

hexsp:  call hex
        mov al, ' '
        jmp putc
hexline:
        call hex
crlf:   mov al, 13
        call putc
        mov al, 10
        jmp putc

; AX in four hex digits.
hex:    mov cx, 4
.digit: rol ax, 4
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '0' - 10
.put:   call putc
        pop ax
        loop .digit
        ret

; The zero-ended text at DS:SI.
puts:   lodsb
        test al, al
        jz .done
        call putc
        jmp puts
.done:  ret

putc:   push ax
        push dx
        mov dl, al
        mov ah, 02h
        int 21h
        pop dx
        pop ax
        ret

t_04:   db '04'
t_1b:   db '1B'
t_cd:   db 'CD'
t_19:   db '19'
t_0b:   db '0B'
t_0c:   db '0C'
t_02:   db '02'
t_18:   db '18'
t_0a:   db '0A'
t_0f:   db '0F'
t_nc:   db 'NC'
hello:  db 'HELLO'
stopped: db 'STOPPED'
started: dw 0
info:   times 19 db 0
text:   times 12 db 0
