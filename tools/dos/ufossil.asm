; UFOSSIL.COM: a FOSSIL driver (revision 5, interrupt 14h) for one 8250 or
; 16550 UART, driven by the UART itself: the received and the transmitted
; bytes go through buffers the UART's interrupt fills and empties, so it
; works where the BIOS serial services do not (DOSBox's soft modem).
;
;   UFOSSIL [COM1..COM4] [RATE] [DSR] [CTS]  load it (default COM1)
;   UFOSSIL U                                unload it
;   UFOSSIL S                                show what it is doing
;
; - RATE: the line's rate, locked: 00h's rate bits are ignored; without
;   one, the rate the port has now stays;
; - DSR: carrier detect (03h, AL bit 7) is the port's DSR, not its DCD: for
;   DOSBox's null modem between two DOSBoxes, which carries no carrier;
; - CTS: RTS/CTS flow control from the start (0Fh sets it too).
; Functions: 00h-0Fh, 13h, 18h, 19h, 1Ah, 1Bh. 01h, 02h and 08h give up
; after a minute without progress (AH bit 7), and 01h and 08h also when
; carrier is gone while they wait, so that a dead line never holds a node.
; Build: nasm -f bin -o UFOSSIL.COM ufossil.asm
        cpu 386
        org 100h

TXSIZE  equ 1024                ; both sizes powers of two
RXSIZE  equ 4096                ; a 4 KB paste fits even while a slow PC lags
RXHIGH  equ RXSIZE - 256        ; RTS drops here under RTS/CTS flow control
RXLOW   equ RXSIZE / 2          ; and rises again here
STALL   equ 1092                ; one minute in BIOS timer ticks

; flags
F_DSR   equ 01h                 ; carrier from DSR
F_XON   equ 02h                 ; XON/XOFF from the remote stops the transmitter (0Fh AL bit 0)
F_CTS   equ 04h                 ; RTS/CTS flow control (0Fh AL bit 1)
F_FIFO  equ 08h                 ; a working 16550A FIFO
F_XOFF  equ 10h                 ; an XOFF came: the transmitter waits for XON
F_OVRN  equ 20h                 ; a byte was lost since 03h last said so

start:  jmp install

; The loader of another copy finds this one by these bytes at CS:103h.
ident:  db 'statdoor FOSSIL 1', 0
IDLEN   equ $ - ident

base:   dw 0                    ; the UART's I/O port
irq:    db 0
port:   dw 0                    ; its FOSSIL port number (DX)
flags:  db 0
divisor: dw 0
old14:  dd 0
oldirq: dd 0
picbit: db 0                    ; the IRQ's bit was masked before loading
ctrlc:  dd 0                    ; 04h with BX=4F50h: the byte set on a ^C
txhead: dw 0                    ; free-running counters; index = counter mod size
txtail: dw 0
rxhead: dw 0
rxtail: dw 0
rxtotal: dd 0                   ; bytes received
rxlost: dd 0                    ; bytes lost: the buffer full, or the UART overrun
lasttick: dw 0                  ; a wait's last tick count seen
elapsed: dw 0                   ; the ticks it has lasted
waitcd: db 0                    ; the wait ends when carrier is gone

; ---------------------------------------------------------------------
; The UART's interrupt: takes every byte that came, fills the transmitter.
isr:    push ax
        push bx
        push cx
        push dx
        push ds
        push cs
        pop ds
        mov cx, 32              ; never loop for ever on a stuck UART
.next:  mov dx, [base]
        add dx, 2
        in al, dx               ; IIR
        test al, 1
        jnz .done
        and al, 6
        cmp al, 4
        je .rx
        cmp al, 2
        je .tx
        cmp al, 6
        je .rx                  ; line status: an overrun is counted there
        add dx, 4
        in al, dx               ; modem status changed (CTS): try to send
        call txfill
        jmp .again
.rx:    call rxdrain
        jmp .again
.tx:    call txfill
.again: loop .next
.done:  mov al, 20h
        out 20h, al
        pop ds
        pop dx
        pop cx
        pop bx
        pop ax
        iret

; Moves every received byte into the buffer. DS = CS; AX, BX, DX used.
rxdrain:
.next:  call readlsr
        test al, 1
        jz .done
        mov dx, [base]
        in al, dx
        call rxput
        jmp .next
.done:  ret

; One received byte AL into the buffer. DS = CS; BX, DX used.
rxput:  test byte [flags], F_XON
        jz .data
        cmp al, 13h
        jne .notxoff
        or byte [flags], F_XOFF
        ret
.notxoff:
        cmp al, 11h
        jne .data
        and byte [flags], ~F_XOFF
        jmp txfill
.data:  cmp al, 03h
        jne .store
        cmp word [ctrlc + 2], 0
        je .store
        push ds
        lds bx, [ctrlc]
        mov byte [bx], 1
        pop ds
.store: mov bx, [rxhead]
        mov dx, bx
        sub dx, [rxtail]
        cmp dx, RXSIZE
        jb .room
        add dword [rxlost], 1
        or byte [flags], F_OVRN
        ret
.room:  and bx, RXSIZE - 1
        mov [rxbuf + bx], al
        inc word [rxhead]
        add dword [rxtotal], 1
        cmp dx, RXHIGH
        jb .done
        test byte [flags], F_CTS
        jz .done
        mov dx, [base]
        add dx, 4
        in al, dx
        and al, ~02h            ; RTS down: the remote waits
        out dx, al
.done:  ret

; Hands the UART what it can take of the transmit buffer, and enables its
; transmitter interrupt while bytes wait. Interrupts off. DS = CS; AX, BX,
; DX used.
txfill: call readlsr
        test al, 20h
        jz .wait                ; still busy: its interrupt comes
        test byte [flags], F_XOFF
        jnz .off
        test byte [flags], F_CTS
        jz .send
        mov dx, [base]
        add dx, 6
        in al, dx               ; MSR
        test al, 10h
        jz .off                 ; CTS down: the modem status interrupt comes
.send:  mov ah, 1
        test byte [flags], F_FIFO
        jz .byte
        mov ah, 16
.byte:  mov bx, [txtail]
        cmp bx, [txhead]
        je .off
        and bx, TXSIZE - 1
        mov al, [txbuf + bx]
        mov dx, [base]
        out dx, al
        inc word [txtail]
        dec ah
        jnz .byte
.wait:  mov bx, [txtail]
        cmp bx, [txhead]
        je .off
        mov al, 0Fh             ; all four: received, transmitter, line, modem
        jmp .ier
.off:   mov al, 0Dh
.ier:   mov dx, [base]
        inc dx
        out dx, al
        ret

; ---------------------------------------------------------------------
; Interrupt 14h.
int14:  sti
        cld
        cmp ah, 03h             ; the status, asked most: answered first
        jne .more
        cmp dx, [cs:port]
        je f03
.more:  cmp ah, 13h
        je f13
        cmp ah, 07h
        je f07
        cmp ah, 0Dh
        je f0d
        cmp ah, 0Eh
        je f0e
        cmp dx, [cs:port]
        jne .other
        cmp ah, 1Bh
        ja .leave
        push bx
        mov bl, ah
        xor bh, bh
        add bx, bx
        mov bx, [cs:table + bx]
        push bp
        mov bp, sp
        xchg bx, [bp + 2]       ; BX back, the handler's address on the stack
        pop bp
        ret
.other: cmp dx, 00FFh           ; 04h for no port answers whether a driver is here
        jne .chain
        cmp ah, 04h
        je f04sig
.leave: iret
.chain: jmp far [cs:old14]

table:  dw f00, f01, f02, f03, f04, f05, f06, f07
        dw f08, f09, f0a, f0b, f0c, f0d, f0e, f0f
        dw fnone, fnone, fnone, f13, fnone, fnone, fnone, fnone
        dw f18, f19, f1a, f1b

fnone:  iret

; 00h: the line's format from AL (the rate stays locked); AX = status.
f00:    push dx
        and al, 1Fh
        mov dx, [cs:base]
        add dx, 3
        out dx, al
        pop dx
        jmp f03

; 01h: AL into the transmit buffer, waiting for room; AX = status.
f01:    push ds
        push bx
        push dx
        push cs
        pop ds
        push ax
        mov al, 1
        call startwait
        pop ax
.try:   cli
        mov bx, [txhead]
        mov dx, bx
        sub dx, [txtail]
        cmp dx, TXSIZE
        jb .room
        sti
        call waitover
        jnc .try
        pop dx
        pop bx
        pop ds
        call status
        or ah, 80h
        iret
.room:  call txput
        sti
        pop dx
        pop bx
        pop ds
        jmp f03

; AL into the buffer at BX = txhead (room checked), and the transmitter on.
; Interrupts off. DS = CS.
txput:  push ax
        and bx, TXSIZE - 1
        mov [txbuf + bx], al
        inc word [txhead]
        call txfill
        pop ax
        ret

; 02h: the next received byte, waiting for it: AL = it, AH = 0; after a
; minute without one AX = 8000h.
f02:    push ds
        push cs
        pop ds
        mov al, 0
        call startwait
.try:   call rxget
        jnc .got
        call waitover
        jnc .try
        mov ax, 8000h
        jmp .done
.got:   xor ah, ah
.done:  pop ds
        iret

; 03h: AH = line status, AL = modem status.
f03:    call status
        iret

; 04h: the port is ready, DTR up; BX=4F50h gives ES:CX, the byte to set when
; a ^C comes. AX = 1954h, BH = revision 5, BL = the highest function.
f04:    cmp bx, 4F50h
        jne .dtr
        mov [cs:ctrlc], cx
        mov [cs:ctrlc + 2], es
.dtr:   push ax
        mov al, 1
        call dtr
        pop ax
f04sig: mov ax, 1954h
        mov bx, 051Bh
        iret

; 05h: the application is done with the port; DTR stays as it is.
f05:    mov word [cs:ctrlc + 2], 0
        iret

; 06h: DTR down (AL = 0) or up (AL = 1).
f06:    call dtr
        iret

; 07h: the timer tick: interrupt 1Ch, 18 a second, 55 ms each.
f07:    mov ax, 121Ch
        mov dx, 55
        iret

; 08h: waits until every byte has left the UART (a minute at most, and not
; once carrier is gone).
f08:    push ax
        push ds
        push cs
        pop ds
        mov al, 1
        call startwait
.try:   call status
        test ah, 40h
        jnz .done
        call waitover
        jnc .try
.done:  pop ds
        pop ax
        iret

; 09h: the transmit buffer emptied unsent.
f09:    push ax
        mov ax, [cs:txhead]
        mov [cs:txtail], ax
        pop ax
        iret

; 0Ah: the receive buffer emptied unread.
f0a:    push ax
        mov ax, [cs:rxhead]
        mov [cs:rxtail], ax
        call rtsup
        pop ax
        iret

; 0Bh: AL into the transmit buffer if there is room: AX = 1, else AX = 0.
f0b:    push ds
        push bx
        push dx
        push cs
        pop ds
        cli
        mov bx, [txhead]
        mov dx, bx
        sub dx, [txtail]
        cmp dx, TXSIZE
        jb .room
        sti
        xor ax, ax
        jmp .done
.room:  call txput
        sti
        mov ax, 1
.done:  pop dx
        pop bx
        pop ds
        iret

; 0Ch: the next received byte without taking it: AX = it, or FFFFh for none.
f0c:    push bx
        mov bx, [cs:rxtail]
        cmp bx, [cs:rxhead]
        je .none
        and bx, RXSIZE - 1
        xor ah, ah
        mov al, [cs:rxbuf + bx]
        pop bx
        iret
.none:  mov ax, 0FFFFh
        pop bx
        iret

; 0Dh: a key from the local keyboard if one waits (AX as interrupt 16h gives
; it), else FFFFh. 0Eh: waits for one.
f0d:    mov ah, 01h
        int 16h
        jnz f0e
        mov ax, 0FFFFh
        iret
f0e:    xor ah, ah
        int 16h
        iret

; 0Fh: flow control: AL bit 0 XON/XOFF from the remote, bit 1 RTS/CTS.
f0f:    push ax
        push ds
        push cs
        pop ds
        cli
        and byte [flags], ~(F_CTS | F_XON | F_XOFF)
        shl al, 1
        and al, F_CTS | F_XON
        or [flags], al
        sti
        call rtsup
        call kick
        pop ds
        pop ax
        iret

; 13h: AL to the local screen through DOS, so through its ANSI driver.
f13:    push ax
        push dx
        mov dl, al
        mov ah, 02h
        int 21h
        pop dx
        pop ax
        iret

; 18h: up to CX received bytes to ES:DI without waiting; AX = how many.
f18:    push ds
        push cx
        push di
        push cs
        pop ds
        xor ax, ax
        jcxz .done
.next:  push ax
        call rxget
        jc .empty
        stosb
        pop ax
        inc ax
        loop .next
        jmp .done
.empty: pop ax
.done:  pop di
        pop cx
        pop ds
        iret

; 19h: up to CX bytes from ES:DI into the transmit buffer without waiting;
; AX = how many it took.
f19:    push ds
        push bx
        push cx
        push dx
        push si
        push cs
        pop ds
        mov si, di
        mov bx, [txhead]
        mov ax, TXSIZE
        add ax, [txtail]
        sub ax, bx              ; the room
        cmp cx, ax
        jae .fits
        mov ax, cx
.fits:  mov cx, ax
        jcxz .start
.copy:  and bx, TXSIZE - 1      ; only this side moves txhead: no lock needed
        mov dl, [es:si]
        mov [txbuf + bx], dl
        inc si
        inc bx
        loop .copy
        add [txhead], ax        ; one instruction: the interrupt sees all or none
.start: push ax
        cli
        call txfill
        sti
        pop ax
        pop si
        pop dx
        pop cx
        pop bx
        pop ds
        iret

; 1Ah: a break on the line (AL = 1) or off again (AL = 0).
f1a:    push ax
        push dx
        mov dx, [cs:base]
        add dx, 3
        mov ah, al
        in al, dx
        and al, ~40h
        test ah, ah
        jz .set
        or al, 40h
.set:   out dx, al
        pop dx
        pop ax
        iret

; 1Bh: the driver's description, CX bytes of it at most, to ES:DI; AX = how
; many were written.
f1b:    push ds
        push cx
        push si
        push di
        push cs
        pop ds
        mov ax, TXSIZE
        add ax, [txtail]
        sub ax, [txhead]
        mov [info.ofree], ax
        mov ax, RXSIZE
        sub ax, [rxhead]
        add ax, [rxtail]
        mov [info.ifree], ax
        mov [info.ident + 2], cs
        cmp cx, INFOLEN
        jbe .copy
        mov cx, INFOLEN
.copy:  mov ax, cx
        mov si, info
        rep movsb
        pop di
        pop si
        pop cx
        pop ds
        iret

info:   dw INFOLEN
        db 5                    ; the FOSSIL revision
        db 1                    ; the driver's own revision
.ident: dw ident, 0
        dw RXSIZE
.ifree: dw 0
        dw TXSIZE
.ofree: dw 0
        db 80, 25               ; the screen
.rate:  db 0                    ; the locked rate as 00h would give it, 8N1
INFOLEN equ $ - info

; ---------------------------------------------------------------------
; AH = line status, AL = modem status with carrier detect in bit 7.
status: push bx
        push dx
        xor ah, ah
        mov bx, [cs:rxtail]
        cmp bx, [cs:rxhead]
        je .norx
        or ah, 01h
.norx:  test byte [cs:flags], F_OVRN
        jz .noovrn
        or ah, 02h
        and byte [cs:flags], ~F_OVRN
.noovrn:
        mov bx, [cs:txhead]
        sub bx, [cs:txtail]
        cmp bx, TXSIZE
        jae .full
        or ah, 20h
.full:  test bx, bx
        jnz .busy
        push ds
        push cs
        pop ds
        call readlsr
        and al, 40h             ; the UART's own transmitter empty too
        or ah, al
        pop ds
.busy:  mov dx, [cs:base]
        add dx, 6
        in al, dx               ; MSR
        or al, 08h
        test byte [cs:flags], F_DSR
        jz .done
        and al, 7Fh
        test al, 20h
        jz .done
        or al, 80h
.done:  pop dx
        pop bx
        ret

; The next received byte into AL, CF clear; CF set when there is none.
; DS = CS. Raises RTS again once the buffer has room.
rxget:  push bx
        cli
        mov bx, [rxtail]
        cmp bx, [rxhead]
        je .none
        and bx, RXSIZE - 1
        mov al, [rxbuf + bx]
        inc word [rxtail]
        sti
        mov bx, [rxhead]
        sub bx, [rxtail]
        cmp bx, RXLOW
        ja .done
        call rtsup
.done:  pop bx
        clc
        ret
.none:  sti
        pop bx
        stc
        ret

; RTS up, where flow control had it down.
rtsup:  push ax
        push dx
        mov dx, [cs:base]
        add dx, 4
        in al, dx
        test al, 02h
        jnz .done
        or al, 02h
        out dx, al
.done:  pop dx
        pop ax
        ret

; DTR down (AL = 0) or up.
dtr:    push ax
        push dx
        mov dx, [cs:base]
        add dx, 4
        mov ah, al
        in al, dx
        and al, ~01h
        test ah, ah
        jz .set
        or al, 01h
.set:   out dx, al
        pop dx
        pop ax
        ret

; The transmitter started again where it may have stopped.
kick:   push ax
        push bx
        push dx
        pushf
        cli
        call txfill
        popf
        pop dx
        pop bx
        pop ax
        ret

; LSR into AL, an overrun counted. DS = CS; DX used.
readlsr:
        mov dx, [base]
        add dx, 5
        in al, dx
        test al, 2
        jz .done
        add dword [rxlost], 1
        or byte [flags], F_OVRN
.done:  ret

; A wait's start (AL = 1: it ends when carrier is gone too) and its end:
; after a minute of timer ticks, counted as they change so that midnight's
; reset does not end it early. DS = CS.
startwait:
        push es
        mov [waitcd], al
        xor ax, ax
        mov [elapsed], ax
        mov es, ax
        mov ax, [es:046Ch]
        mov [lasttick], ax
        pop es
        ret

; CF set: give up.
waitover:
        push ax
        push es
        call kick
        cmp byte [waitcd], 0
        je .clock
        call status
        test al, 80h
        jz .over
.clock: xor ax, ax
        mov es, ax
        mov ax, [es:046Ch]
        cmp ax, [lasttick]
        je .same
        mov [lasttick], ax
        inc word [elapsed]
.same:  cmp word [elapsed], STALL
        jae .over
        clc
        jmp .done
.over:  stc
.done:  pop es
        pop ax
        ret

resident_end:
txbuf   equ 100h + ((resident_end - $$ + 15) & ~15)
rxbuf   equ txbuf + TXSIZE
RESIDENT equ rxbuf + RXSIZE     ; bytes from the PSP's start
RESPARAS equ (RESIDENT + 15) / 16

; ---------------------------------------------------------------------
; Not resident: the command, then loading, unloading or the status. The
; transmit buffer lies over this part, which is done with before anything
; can write there; the receive buffer lies after it.
install:
        jmp command

; The last steps of loading, kept under the transmit buffer: from the moment
; the UART's interrupt is on, the receive buffer may be written, and part of
; the rest of this loader lies there.
finish:
        mov es, [2Ch]           ; the environment is not needed resident
        mov ah, 49h
        int 21h
        mov word [2Ch], 0

        mov ax, 3514h
        int 21h
        mov [old14], bx
        mov [old14 + 2], es
        mov al, [irq]
        add al, 8
        mov [vecnum], al
        mov ah, 35h
        int 21h
        mov [oldirq], bx
        mov [oldirq + 2], es
        mov ax, 2514h
        mov dx, int14
        int 21h
        mov ah, 25h
        mov al, [vecnum]
        mov dx, isr
        int 21h
        mov cl, [irq]
        mov bl, 1
        shl bl, cl
        mov ah, bl
        in al, 21h
        and ah, al
        mov [picbit], ah        ; masked before: masked again on unloading
        not bl
        and al, bl
        out 21h, al
        mov dx, [base]
        inc dx
        mov al, 0Dh
        out dx, al
        sti

        mov dx, RESPARAS
        mov ax, 3100h
        int 21h

vecnum: dw 0
finish_end:

command:
        mov si, 81h             ; the tail in capitals
.upper: lodsb
        cmp al, 0Dh
        je .parse
        cmp al, 'a'
        jb .upper
        cmp al, 'z'
        ja .upper
        sub byte [si - 1], 20h
        jmp .upper
.parse: mov si, 81h
.token: lodsb
        cmp al, ' '
        je .token
        cmp al, 9
        je .token
        cmp al, '/'
        je .token
        cmp al, '-'
        je .token
        cmp al, 0Dh
        je load
        dec si
        cmp al, '0'
        jb .word
        cmp al, '9'
        jbe .rate
.word:  mov di, w_com
        call isprefix
        je .com
        mov di, w_dsr
        call isword
        je .dsr
        mov di, w_cts
        call isword
        je .cts
        mov di, w_u
        call isword
        je unload
        mov di, w_s
        call isword
        je showstatus
        jmp usage
.com:   lodsb
        sub al, '1'
        cmp al, 3
        ja usage
        mov [port], al
        call delim
        jne usage
        jmp .token
.dsr:   or byte [flags], F_DSR
        jmp .token
.cts:   or byte [flags], F_CTS
        jmp .token
.rate:  xor ebx, ebx
.digit: lodsb
        sub al, '0'
        jb .rated
        cmp al, 9
        ja .rated
        movzx eax, al
        imul ebx, ebx, 10
        add ebx, eax
        cmp ebx, 115200
        ja badrate
        jmp .digit
.rated: dec si
        call delim
        jne usage
        test ebx, ebx
        jz badrate
        mov eax, 115200
        xor edx, edx
        div ebx
        test edx, edx
        jnz badrate
        mov [divisor], ax
        jmp .token

; ZF set when the token at SI is the word at DI; then SI is past it.
; isprefix: the token only begins with the word.
isword: mov ah, 1
        jmp compare
isprefix:
        xor ah, ah
compare:
        push si
.cmp:   mov al, [di]
        test al, al
        jz .end
        cmp al, [si]
        jne .no
        inc si
        inc di
        jmp .cmp
.end:   test ah, ah
        jz .yes
        call delim
        jne .no
.yes:   add sp, 2
        cmp al, al
        ret
.no:    pop si
        ret

; ZF set when SI is at the end of a token.
delim:  mov al, [si]
        cmp al, ' '
        je .yes
        cmp al, 9
        je .yes
        cmp al, '/'
        je .yes
        cmp al, 0Dh
.yes:   ret

badrate:
        mov dx, m_badrate
        jmp fail
usage:  mov dx, m_usage
fail:   mov ah, 09h
        int 21h
        mov ax, 4C01h
        int 21h

; ES = the resident copy's segment, ZF set; ZF clear when interrupt 14h is
; not this driver's.
findresident:
        mov ax, 3514h
        int 21h
        mov si, ident
        mov di, si
        mov cx, IDLEN
        repe cmpsb
        ret

load:   call findresident
        jne .notyet
        mov dx, m_already
        jmp fail
.notyet:
        mov ax, 0400h
        mov dx, 00FFh
        int 14h
        cmp ax, 1954h
        jne .nofossil
        mov dx, m_other
        jmp fail
.nofossil:
        mov bl, [port]
        xor bh, bh
        mov ax, 40h
        mov es, ax
        add bx, bx
        mov dx, [es:bx]         ; the BIOS's list of COM ports
        mov [base], dx
        test dx, dx
        jz .nouart
        mov byte [irq], 4       ; COM1 and COM3 on IRQ 4, COM2 and COM4 on IRQ 3
        test byte [port], 1
        jz .irq
        mov byte [irq], 3
.irq:   add dx, 3               ; a UART keeps what is written to its LCR
        mov al, 1Bh
        out dx, al
        in al, dx
        cmp al, 1Bh
        jne .nouart
        mov al, 03h
        out dx, al
        in al, dx
        cmp al, 03h
        je .uart
.nouart:
        mov dx, m_nouart
        jmp fail

.uart:  cli
        mov dx, [base]
        inc dx
        xor al, al
        out dx, al              ; IER: nothing yet
        add dx, 2
        mov al, 83h             ; DLAB on, 8N1
        out dx, al
        sub dx, 3
        mov ax, [divisor]
        test ax, ax
        jnz .setrate
        in al, dx               ; no RATE: the divisor the port has
        mov ah, al
        inc dx
        in al, dx
        dec dx
        xchg al, ah
        mov [divisor], ax
        test ax, ax
        jnz .rated
        sti
        jmp badrate
.setrate:
        out dx, al
        inc dx
        mov al, ah
        out dx, al
        dec dx
.rated: add dx, 3
        mov al, 03h             ; DLAB off, 8N1
        out dx, al
        dec dx
        mov al, 87h             ; FCR: FIFOs on and cleared, 8 bytes to an interrupt
        out dx, al
        in al, dx               ; IIR: C0h with a working FIFO
        and al, 0C0h
        cmp al, 0C0h
        jne .nofifo
        or byte [flags], F_FIFO
        jmp .mcr
.nofifo:
        xor al, al
        out dx, al
.mcr:   add dx, 2
        mov al, 0Bh             ; DTR, RTS and OUT2 (the UART's interrupt line)
        out dx, al
        mov dx, [base]          ; whatever was pending, taken
        in al, dx
        add dx, 2
        in al, dx
        add dx, 3
        in al, dx
        inc dx
        in al, dx
        sti

        mov ax, [divisor]       ; 1Bh's rate byte, the nearest of 00h's rates
        mov bl, 23h             ; at or below it: 38400 for more
        cmp ax, 3
        jbe .code
        mov bl, 03h             ; 19200
        cmp ax, 6
        jbe .code
        mov bl, 0E3h            ; 9600
        cmp ax, 12
        jbe .code
        mov bl, 0C3h            ; 4800
        cmp ax, 24
        jbe .code
        mov bl, 0A3h            ; 2400
        cmp ax, 48
        jbe .code
        mov bl, 83h             ; 1200
        cmp ax, 96
        jbe .code
        mov bl, 63h             ; 600
        cmp ax, 192
        jbe .code
        mov bl, 43h             ; 300
.code:  mov [info.rate], bl

        mov dx, m_loaded
        call print
        push ds
        pop es
        call describe
        mov dx, m_resident
        call print
        mov eax, RESPARAS * 16
        call printdec
        mov dx, m_bytes
        call print
        jmp finish

unload: call findresident
        je .ours
        mov dx, m_notours
        mov ax, 0400h
        push dx
        mov dx, 00FFh
        int 14h
        pop dx
        cmp ax, 1954h
        je fail
        mov dx, m_notloaded
        jmp fail
.ours:  mov al, [es:irq]
        add al, 8
        mov ah, 35h
        push es
        mov bx, es
        mov [vecnum], bx
        int 21h
        mov ax, es
        pop es
        cmp ax, [vecnum]
        jne .taken
        cmp bx, isr
        je .free
.taken: mov dx, m_irqtaken
        jmp fail
.free:  cli
        mov dx, [es:base]
        inc dx
        xor al, al
        out dx, al              ; IER: no more interrupts
        add dx, 3
        in al, dx
        and al, ~08h            ; OUT2 off; DTR and RTS stay as they are
        out dx, al
        mov cl, [es:irq]
        mov bl, 1
        shl bl, cl
        in al, 21h
        or al, [es:picbit]
        out 21h, al
        push ds
        lds dx, [es:old14]
        mov ax, 2514h
        int 21h
        pop ds
        push ds
        mov al, [es:irq]
        add al, 8
        lds dx, [es:oldirq]
        mov ah, 25h
        int 21h
        pop ds
        sti
        mov dx, m_unloaded
        call print
        call describe
        mov dx, m_freed
        call print
        mov eax, RESPARAS * 16
        call printdec
        mov dx, m_bytes
        call print
        mov ah, 49h             ; ES: the resident copy's memory
        int 21h
        mov ax, 4C00h
        int 21h

showstatus:
        call findresident
        je .ours
        mov dx, m_notloaded
        jmp fail
.ours:  mov dx, m_status
        call print
        call describe
        mov dx, m_carrier
        call print
        mov dx, [es:port]
        mov ah, 03h
        int 14h
        mov dx, m_down
        test al, 80h
        jz .cd
        mov dx, m_up
.cd:    call print
        mov ax, 4C00h
        int 21h

; Prints what the copy at ES is doing, then its counts, in three lines:
; "COM1 at 03F8h, IRQ 4, 16550A," "57600 bit/s 8N1 locked, carrier from DCD,
; flow control off;" "received N bytes, lost M."
describe:
        mov dx, m_com
        call print
        mov al, [es:port]
        add al, '1'
        call putc
        mov dx, m_at
        call print
        mov ax, [es:base]
        call printhex
        mov dx, m_irq
        call print
        movzx eax, byte [es:irq]
        call printdec
        mov dx, m_8250
        test byte [es:flags], F_FIFO
        jz .uart
        mov dx, m_16550
.uart:  call print
        mov eax, 115200
        xor edx, edx
        movzx ebx, word [es:divisor]
        div ebx
        call printdec
        mov dx, m_rate
        call print
        mov dx, m_dcd
        test byte [es:flags], F_DSR
        jz .cd
        mov dx, m_dsr
.cd:    call print
        mov dx, m_flowoff
        mov al, [es:flags]
        and al, F_CTS | F_XON
        jz .flow
        mov dx, m_flowcts
        cmp al, F_CTS
        je .flow
        mov dx, m_flowxon
        cmp al, F_XON
        je .flow
        mov dx, m_flowboth
.flow:  call print
        mov eax, [es:rxtotal]
        call printdec
        mov dx, m_lost
        call print
        mov eax, [es:rxlost]
        call printdec
        mov dx, m_end
        jmp print

print:  mov ah, 09h
        int 21h
        ret

putc:   push dx
        mov dl, al
        mov ah, 02h
        int 21h
        pop dx
        ret

; EAX in decimal.
printdec:
        xor cx, cx
        mov ebx, 10
.div:   xor edx, edx
        div ebx
        push dx
        inc cx
        test eax, eax
        jnz .div
.put:   pop ax
        add al, '0'
        call putc
        loop .put
        ret

; AX in hexadecimal, then "h".
printhex:
        mov cx, 4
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
        mov al, 'h'
        jmp putc

w_com:  db 'COM', 0
w_dsr:  db 'DSR', 0
w_cts:  db 'CTS', 0
w_u:    db 'U', 0
w_s:    db 'S', 0

m_usage:
        db 'UFOSSIL: a FOSSIL driver (revision 5, interrupt 14h) for one 8250 or', 13, 10
        db '16550 serial port, buffered by the UART', 39, 's own interrupt.', 13, 10
        db '  UFOSSIL [COM1..COM4] [RATE] [DSR] [CTS]  load it (COM1 by default)', 13, 10
        db '  UFOSSIL U                                unload it', 13, 10
        db '  UFOSSIL S                                show what it is doing', 13, 10
        db 'RATE: the line', 39, 's rate in bit/s, locked (300 to 115200); none: the', 13, 10
        db 'port', 39, 's rate now. DSR: carrier detect from DSR, not DCD (DOSBox', 39, 's', 13, 10
        db 'null modem). CTS: RTS/CTS flow control from the start.', 13, 10, '$'
m_badrate:
        db 'UFOSSIL: the rate must divide 115200 (300, 1200, 2400, 9600, 19200,', 13, 10
        db '38400, 57600, 115200 and the like); nothing loaded.', 13, 10, '$'
m_already:
        db 'UFOSSIL: already loaded (UFOSSIL S shows it, UFOSSIL U unloads it).', 13, 10, '$'
m_other:
        db 'UFOSSIL: another FOSSIL driver is loaded; nothing loaded.', 13, 10, '$'
m_nouart:
        db 'UFOSSIL: no UART on that COM port; nothing loaded.', 13, 10, '$'
m_notloaded:
        db 'UFOSSIL: not loaded.', 13, 10, '$'
m_notours:
        db 'UFOSSIL: interrupt 14h is another program', 39, 's now (loaded after this', 13, 10
        db 'driver): unload that one first; nothing unloaded.', 13, 10, '$'
m_irqtaken:
        db 'UFOSSIL: the port', 39, 's interrupt is another program', 39, 's now: unload that', 13, 10
        db 'one first; nothing unloaded.', 13, 10, '$'
m_loaded:
        db 'FOSSIL driver loaded: $'
m_unloaded:
        db 'FOSSIL driver unloaded: interrupt 14h and the IRQ given back;', 13, 10, 'it had $'
m_status:
        db 'FOSSIL driver: $'
m_resident:
        db 'Resident: $'
m_freed:
        db 'Freed: $'
m_bytes:
        db ' bytes.', 13, 10, '$'
m_com:  db 'COM$'
m_at:   db ' at $'
m_irq:  db ', IRQ $'
m_8250: db ', 8250 (no FIFO),', 13, 10, '$'
m_16550: db ', 16550A,', 13, 10, '$'
m_rate: db ' bit/s 8N1 locked, carrier from $'
m_dcd:  db 'DCD, $'
m_dsr:  db 'DSR, $'
m_flowoff: db 'flow control off;', 13, 10, 'received $'
m_flowcts: db 'RTS/CTS flow control;', 13, 10, 'received $'
m_flowxon: db 'XON/XOFF flow control;', 13, 10, 'received $'
m_flowboth: db 'RTS/CTS and XON/XOFF flow control;', 13, 10, 'received $'
m_lost: db ' bytes, lost $'
m_end:  db '.', 13, 10, '$'
m_carrier:
        db 'Carrier: $'
m_up:   db 'up.', 13, 10, '$'
m_down: db 'down.', 13, 10, '$'

%if finish_end - resident_end + 16 > TXSIZE
%error the loader must fit under the transmit buffer
%endif
