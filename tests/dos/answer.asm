; ANSWER.COM, for the DOS tests: a BBS's answer step on a modem over a
; FOSSIL driver on COM1 (port 0).
;   ANSWER [SECONDS]  waits for RING (SECONDS, 60 by default), answers with
;                     ATA, waits for CONNECT and carrier detect: exit 0;
;                     no RING in time: exit 1; no connection: exit 2
;   ANSWER H          hangs up: DTR down until carrier is gone, then up
;                     again, the modem's words read away: exit 0
; What the modem says goes to standard output. No FOSSIL driver: exit 3.
; Build: nasm -f bin -o ANSWER.COM answer.asm
        cpu 386
        org 100h

        mov ax, 0400h
        xor dx, dx
        int 14h
        cmp ax, 1954h
        je .fossil
        mov ax, 4C03h
        int 21h
.fossil:
        mov si, 81h
        xor bx, bx
.skip:  lodsb
        cmp al, ' '
        je .skip
        cmp al, 'H'
        je hangup
        cmp al, 'h'
        je hangup
.num:   cmp al, '0'
        jb .parsed
        cmp al, '9'
        ja .parsed
        sub al, '0'
        movzx ax, al
        imul bx, bx, 10
        add bx, ax
        lodsb
        jmp .num
.parsed:
        test bx, bx
        jnz .limit
        mov bx, 60
.limit: imul bx, bx, 18         ; ticks, near enough
        mov [limit], bx

        call starttimer
        mov di, w_ring
        call waitfor
        jc .noring
        mov si, w_ata
.send:  lodsb
        test al, al
        jz .sent
        mov ah, 01h
        xor dx, dx
        int 14h
        jmp .send
.sent:  mov word [limit], 60 * 18
        call starttimer
        mov di, w_connect
        call waitfor
        jc .noconnect
        mov di, w_cr            ; the rest of the line: the connection's rate
        call waitfor
.carrier:
        mov ah, 03h
        xor dx, dx
        int 14h
        test al, 80h
        jnz .up
        call expired
        jc .noconnect
        jmp .carrier
.up:    mov ax, 4C00h
        int 21h
.noring:
        mov ax, 4C01h
        int 21h
.noconnect:
        mov ax, 4C02h
        int 21h

hangup: mov ax, 0600h           ; DTR down: the modem hangs up
        xor dx, dx
        int 14h
        mov word [limit], 10 * 18
        call starttimer
.wait:  mov ah, 03h
        xor dx, dx
        int 14h
        test al, 80h
        jz .gone
        call expired
        jnc .wait
.gone:  mov word [limit], 9     ; half a second for the modem's words
        call starttimer
.drain: call readchar
        call expired
        jnc .drain
        mov ax, 0601h
        xor dx, dx
        int 14h
        mov ax, 4C00h
        int 21h

; Reads the modem until the word at DI has come, or the time is over (CF).
waitfor:
        mov si, di
.next:  call readchar
        jc .none
        cmp al, [si]
        jne .again
        inc si
        cmp byte [si], 0
        jne .next
        clc
        ret
.again: mov si, di
        cmp al, [si]
        jne .next
        inc si
        jmp .next
.none:  call expired
        jnc .next
        ret

; A received character into AL, shown on standard output; CF: none waits.
readchar:
        mov ah, 03h
        xor dx, dx
        int 14h
        test ah, 01h
        jz .none
        mov ah, 02h
        int 14h
        push ax
        mov dl, al
        mov ah, 02h
        int 21h
        pop ax
        clc
        ret
.none:  stc
        ret

starttimer:
        push es
        xor ax, ax
        mov es, ax
        mov ax, [es:046Ch]
        mov [started], ax
        pop es
        ret

; CF set once [limit] ticks have passed since starttimer.
expired:
        push es
        push ax
        xor ax, ax
        mov es, ax
        mov ax, [es:046Ch]
        sub ax, [started]
        cmp ax, [limit]
        cmc
        pop ax
        pop es
        ret

started: dw 0
limit:  dw 0
w_ring: db 'RING', 0
w_connect: db 'CONNECT', 0
w_ata:  db 'ATA', 13, 0
w_cr:   db 13, 0
