; LINESTUB.COM, for the DOS tests and the benchmark only (never in the
; package): a resident stand-in for what DOSBox's null modem lacks for the
; door's BIOS path, loaded before the door:
;   LINESTUB [RATE] [M]
;   LINESTUB Q
; - int 14h 03h answers carrier detect (AL bit 7) from DSR (AL bit 5): DOSBox's
;   null modem never raises carrier, while DSR follows the test's line-state
;   escape; the other functions are the BIOS's (or the FOSSIL driver's loaded
;   before it);
; - RATE: COM1 is set to that many bit/s (50 to 115200), 8N1, by the UART's
;   divisor;
; - M: at every int 14h call the lowest free DOS memory (largest block) and
;   free XMS memory so far are kept, for the benchmark;
; - Q: nothing is installed: the resident copy's lowest figures are printed
;   beside the free memory now, "DOS-now DOS-lowest XMS-now XMS-lowest" in KB.
; Build: nasm -f bin -o LINESTUB.COM linestub.asm
        cpu 386
        org 100h

start:  jmp install

old14:  dd 0
measure: db 0
xms:    dd 0                    ; the XMS driver's entry, 0 = none
convlow: dw 0FFFFh              ; paragraphs
xmslow: dw 0FFFFh               ; KB

int14:  cmp byte [cs:measure], 0
        je .go
        call sample
.go:    cmp ah, 0F0h
        je .report
        cmp ah, 03h
        je .status
        jmp far [cs:old14]

.status:
        pushf
        call far [cs:old14]
        and al, 7Fh
        test al, 20h
        jz .done
        or al, 80h
.done:  iret

.report:
        mov ax, 4C53h           ; "LS": the stand-in answers
        mov bx, [cs:convlow]
        mov cx, [cs:xmslow]
        iret

; Keeps the lowest free DOS and XMS memory seen.
sample: push ax
        push bx
        push dx
        mov ah, 48h
        mov bx, 0FFFFh
        int 21h                 ; fails, BX = the largest free block
        cmp bx, [cs:convlow]
        jae .xms
        mov [cs:convlow], bx
.xms:   cmp word [cs:xms + 2], 0
        je .done
        mov ah, 08h
        call far [cs:xms]       ; DX = free XMS memory in KB
        cmp dx, [cs:xmslow]
        jae .done
        mov [cs:xmslow], dx
.done:  pop dx
        pop bx
        pop ax
        ret

resident_end:

; Not resident: reads the command tail, sets the line rate, hooks int 14h.
install:
        mov si, 81h
        xor ebx, ebx            ; the rate, 0 = leave it
.scan:  lodsb
        cmp al, 0Dh
        je .scanned
        cmp al, 'M'
        je .ismeasure
        cmp al, 'Q'
        je query
        cmp al, '0'
        jb .scan
        cmp al, '9'
        ja .scan
        movzx eax, al
        sub eax, '0'
        imul ebx, ebx, 10
        add ebx, eax
        jmp .scan
.ismeasure:
        mov byte [measure], 1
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
.hook:  call xmsfind
        mov ax, 3514h
        int 21h
        mov [old14], bx
        mov [old14 + 2], es
        mov ax, 2514h
        mov dx, int14
        int 21h
        mov dx, (resident_end - start + 100h + 15) / 16
        mov ax, 3100h
        int 21h

; The XMS driver's entry into [xms], where one is loaded.
xmsfind:
        mov ax, 4300h
        int 2Fh
        cmp al, 80h
        jne .none
        mov ax, 4310h
        int 2Fh
        mov [xms], bx
        mov [xms + 2], es
.none:  ret

; Q: prints the free memory now and the resident copy's lowest figures.
query:  mov ah, 4Ah              ; keep 4 KB, so that the rest counts as free
        mov bx, 100h
        int 21h
        call xmsfind
        mov ah, 0F0h
        int 14h
        cmp ax, 4C53h
        jne .absent
        push cx
        push bx
        mov ah, 48h
        mov bx, 0FFFFh
        int 21h
        mov ax, bx
        add ax, 100h            ; with the 4 KB this program holds
        call printkb
        pop ax
        call printkb
        xor ax, ax
        cmp word [xms + 2], 0
        je .noxms
        mov ah, 08h
        call far [xms]
        mov ax, dx
.noxms: call printdec
        mov dl, ' '
        mov ah, 02h
        int 21h
        pop ax
        call printdec
        mov dl, 0Dh
        mov ah, 02h
        int 21h
        mov dl, 0Ah
        int 21h
        mov ax, 4C00h
        int 21h
.absent:
        mov ax, 4C01h
        int 21h

; AX paragraphs as KB, then a space.
printkb:
        shr ax, 6
        call printdec
        mov dl, ' '
        mov ah, 02h
        int 21h
        ret

; AX in decimal.
printdec:
        xor cx, cx
        mov bx, 10
.div:   xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .div
.put:   pop dx
        add dl, '0'
        mov ah, 02h
        int 21h
        loop .put
        ret
