; SERBENCH.COM: the DOS benchmark's floor sender (bench/dos_bench.cpp): a
; real-mode program that sends SCREEN.BIN to the caller on COM1 by the door's
; own path, with nothing else to do.
;   SERBENCH B   each byte with int 14h 01h (the BIOS path)
;   SERBENCH F   04h, then the file in 19h blocks of 255 bytes, the part a
;                block write did not take handed over again at once (FOSSIL)
;   SERBENCH M   the benchmark's marker (MARK_TEXT) with 01h, which tells the
;                caller that the next program starts
; Each ends once the driver has sent everything (03h: transmitter empty),
; two seconds at most, so that the next program finds the line idle.
; Build: nasm -f bin -o SERBENCH.COM serbench.asm
        cpu 386
        org 100h

start:  mov si, 81h
.scan:  lodsb
        cmp al, 0Dh
        je done
        cmp al, ' '
        je .scan
        or al, 20h
        cmp al, 'm'
        je marker
        mov [mode], al
        mov ax, 3D00h           ; open SCREEN.BIN
        mov dx, name
        int 21h
        jc done
        mov bx, ax
        mov ah, 3Fh
        mov cx, 0F000h
        mov dx, data
        int 21h
        jc done
        mov [length], ax
        mov ah, 3Eh
        int 21h
        cmp byte [mode], 'f'
        je fossil

bios:   mov si, data
        mov cx, [length]
        jcxz done
.next:  lodsb
        mov ah, 01h
        xor dx, dx
        push cx
        int 14h
        pop cx
        loop .next
        jmp done

fossil: mov ah, 04h
        xor dx, dx
        int 14h
        mov di, data
        mov bx, [length]        ; bytes left
.block: test bx, bx
        jz done
        mov cx, bx
        cmp cx, 255
        jbe .write
        mov cx, 255
.write: push ds
        pop es
        mov ah, 19h
        xor dx, dx
        push cx
        int 14h
        pop cx
        cmp ax, cx
        jbe .took
        mov ax, cx
.took:  add di, ax
        sub bx, ax
        jmp .block

marker: mov si, mark_text
.next:  lodsb
        test al, al
        jz done
        mov ah, 01h
        xor dx, dx
        int 14h
        jmp .next

done:   push 40h
        pop es
        mov bx, [es:6Ch]        ; BIOS ticks
.drain: mov ah, 03h
        xor dx, dx
        int 14h
        test ah, 40h
        jnz .exit
        mov ax, [es:6Ch]
        sub ax, bx
        cmp ax, 36              ; two seconds
        jb .drain
.exit:  mov ax, 4C00h
        int 21h

name:   db "SCREEN.BIN", 0
mark_text: db 0Eh, "statdoor-bench", 0Fh, 0  ; MARK_TEXT
mode:   db 0
length: dw 0
data:
