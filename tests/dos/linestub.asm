; LINESTUB.COM: a resident stand-in for what DOSBox's serial emulation lacks,
; for the DOS tests. Loaded once before the door:
;   LINESTUB [F] [RATE]
; - int 14h 03h answers carrier detect (AL bit 7) from DSR (AL bit 5): DOSBox's
;   nullmodem never raises carrier, while DSR follows the peer's DTR;
; - F: a FOSSIL driver over the BIOS services: 04h answers the signature
;   1954h, 19h writes the block at ES:DI through 01h and answers how many
;   went, 13h writes AL to the screen through DOS (standard output); 01h-03h
;   are the BIOS's;
; - RATE: COM1 is set to that many bit/s, 8N1, by the UART's divisor.
; Build: nasm -f bin -o LINESTUB.COM linestub.asm
        cpu 386
        org 100h

start:  jmp install

old14:  dd 0
fossil: db 0

int14:  cmp ah, 03h
        je .status
        cmp byte [cs:fossil], 0
        je .bios
        cmp ah, 04h
        je .init
        cmp ah, 19h
        je .block
        cmp ah, 13h
        je .screen
.bios:  jmp far [cs:old14]

.status:
        pushf
        call far [cs:old14]
        and al, 7Fh
        test al, 20h
        jz .done
        or al, 80h
.done:  iret

.init:  mov ax, 1954h
        mov bx, 051Bh           ; revision 5, functions up to 1Bh
        iret

.block: push bx
        push cx
        push di
        xor bx, bx
        jcxz .blockend
.next:  mov al, [es:di]
        mov ah, 01h
        pushf
        call far [cs:old14]
        test ah, 80h
        jnz .blockend
        inc bx
        inc di
        loop .next
.blockend:
        mov ax, bx
        pop di
        pop cx
        pop bx
        iret

.screen:
        push ax
        push dx
        mov dl, al
        mov ah, 02h
        int 21h
        pop dx
        pop ax
        iret

resident_end:

; Not resident: reads the command tail, sets the line rate, hooks int 14h.
install:
        mov si, 81h
        xor ebx, ebx            ; the rate, 0 = leave it
.scan:  lodsb
        cmp al, 0Dh
        je .scanned
        cmp al, 'F'
        je .isfossil
        cmp al, 'f'
        je .isfossil
        cmp al, '0'
        jb .scan
        cmp al, '9'
        ja .scan
        movzx eax, al
        sub eax, '0'
        imul ebx, ebx, 10
        add ebx, eax
        jmp .scan
.isfossil:
        mov byte [fossil], 1
        jmp .scan
.scanned:
        test ebx, ebx
        jz .hook
        mov eax, 115200
        xor edx, edx
        div ebx                 ; the divisor
        mov cx, ax
        push ds
        xor ax, ax
        mov ds, ax
        mov dx, [0400h]         ; COM1's base port from the BIOS data area
        pop ds
        test dx, dx
        jz .hook
        add dx, 3
        mov al, 83h             ; DLAB on, 8 bits, no parity, 1 stop bit
        out dx, al
        sub dx, 3
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        add dx, 2
        mov al, 03h             ; DLAB off, 8N1
        out dx, al
.hook:  mov ax, 3514h
        int 21h
        mov [old14], bx
        mov [old14 + 2], es
        mov ax, 2514h
        mov dx, int14
        int 21h
        mov dx, (resident_end - start + 100h + 15) / 16
        mov ax, 3100h
        int 21h
