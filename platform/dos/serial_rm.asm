; The remote part of a screen operation (Intr14Write in platform/dos.h) as a
; real-mode routine: the protected-mode door calls it once an operation
; through the DPMI host (platform/dos/serial_rm.cpp), and it calls int 14h,
; and DOS for the local screen's bytes, as a real-mode program does, with no
; mode switch a call. It makes the calls the service lists, in their order.
;
; Called far (DPMI 0301h) with DS = SS = CS and its own stack:
;   AL = 0 a new operation, 1 go on with the one under way; for a new one
;   DX = port, BX = F_ flags, CX = local bytes (at the first buffer), SI =
;   the caller's bytes (at the second, or with F_SAME the first), DI = the
;   echo's limit, BP = segment of the critical-error word and the break
;   counts (0 = none).
; Returns CL = 0 when it is over, 1 when the timer ticked: call again with
; AL = 1 for the rest, so that the protected-mode side sees breaks at least
; every tick. Either way CH = END_ + 16 * AT_, AX = the caller's bytes that
; went, EDX = the ticks the 01h that gave up waited, BL = R_ flags (the DOS
; errors are in the block at +29), SI and DI = the Ctrl-C and Ctrl-Break
; counts.
; Build: nasm -f bin -o SERIALRM.BIN serial_rm.asm
        cpu 386
        bits 16
        org 0

        jmp near start
stall_ticks: dd 0               ; +3  kStallLimitSeconds in BIOS ticks
pause_us:    dd 0               ; +7  the room pause, microseconds
buffer_at:   dw buffer          ; +11 where the characters go (two of 256)

; The operation (+13), kept from the registers of its first call.
p_port:         dw 0            ; +13
p_flags:        dw 0            ; +15 F_ below
p_local:        dw 0            ; +17 the local screen's bytes
p_local_count:  dw 0            ; +19
p_remote:       dw 0            ; +21 the caller's bytes
p_remote_count: dw 0            ; +23
p_echo_limit:   dw 0            ; +25
p_stub:         dw 0            ; +27 segment of the critical-error word, 0 = none

; What came of it (+29); the protected-mode side reads the errors here.
r_end:          db 0            ; +29 END_ below
r_at:           db 0            ; +30 AT_ below
r_sent:         dw 0            ; +31 of the caller's bytes, how many went
r_waited:       dd 0            ; +33 ticks the 01h that gave up waited
r_local_err:    dw 0            ; +37 DOS error of the local bytes
r_local_short:  db 0            ; +39
r_echo_err:     dw 0            ; +40 DOS error of the echo
r_echo_short:   db 0            ; +42
r_echoed_ret:   db 0            ; +43 the echo took a Return
r_local_crit:   dw 0            ; +44 the critical-error word after the local error
r_echo_crit:    dw 0            ; +46 and after the echo's
RESULT_BYTES    equ 19

F_LOOK        equ 1             ; 03h first
F_LOCAL_STOPS equ 2             ; a failed local write ends it
F_SEND        equ 4             ; 04h, then the caller's bytes
F_RECORDED    equ 8             ; an I/O error stands: no DOS writes
F_DRAIN       equ 16            ; the drain after
F_SAME        equ 32            ; the caller's bytes are the local bytes

R_LOCAL_ERR   equ 1             ; BL back: r_local_err holds an error
R_LOCAL_SHORT equ 2
R_ECHO_ERR    equ 4             ; r_echo_err holds one
R_ECHO_SHORT  equ 8
R_RETURN      equ 16            ; the echo took a Return

CTRL_C_COUNT     equ 2          ; in the break handler's segment
CTRL_BREAK_COUNT equ 4

END_DONE         equ 0
END_TIMED_OUT    equ 1
END_NO_CARRIER   equ 2
END_STALLED      equ 3
END_LOCAL_FAILED equ 4

AT_LOOK  equ 0
AT_LOCAL equ 1
AT_SEND  equ 2
AT_DRAIN equ 3

LOCAL_PIECE equ 128             ; the run-time's text buffer

resume_at: dw 0                 ; where the operation under way goes on
screen:    db 0                 ; standard output still takes writes
echoed:    dw 0
echo_char: db 0
since:     dd 0                 ; the tick a stall counts from
entered:   dd 0                 ; the tick this call began at
sent_at:   dd 0                 ; the tick the last 01h began at

start:  sti
        cld
        push ax
        call ticks
        mov [entered], eax
        pop ax
        test al, al
        jz .new
        jmp word [resume_at]
.new:   mov [p_port], dx
        mov [p_flags], bx
        mov [p_local_count], cx
        mov [p_remote_count], si
        mov [p_echo_limit], di
        mov [p_stub], bp
        mov ax, [buffer_at]
        mov [p_local], ax
        test bl, F_SAME
        jnz .same
        add ax, 256
.same:  mov [p_remote], ax
        push ds
        pop es
        mov di, r_end
        mov cx, RESULT_BYTES
        xor al, al
        rep stosb
        mov byte [screen], 1
        test byte [p_flags], F_RECORDED
        jz .look
        mov byte [screen], 0
.look:  test byte [p_flags], F_LOOK
        jz local
        call status
        test al, 80h
        jz end_no_carrier

; The local screen's bytes, a text buffer's worth at a time.
local:  mov byte [r_at], AT_LOCAL
        mov si, [p_local]
        mov cx, [p_local_count]
.next:  cmp byte [screen], 0
        je .over
        jcxz .over
        mov bx, cx
        cmp bx, LOCAL_PIECE
        jbe .piece
        mov bx, LOCAL_PIECE
.piece: push cx
        push si
        push bx
        mov dx, si
        mov cx, bx
        call dos_write
        pop bx
        pop si
        pop cx
        jc .failed
        cmp ax, bx
        jb .short
        add si, bx
        sub cx, bx
        jmp .next
.failed:
        mov [r_local_err], ax
        mov [r_local_crit], dx
        mov byte [screen], 0
        jmp .over
.short: mov byte [r_local_short], 1
        mov byte [screen], 0
.over:  cmp byte [screen], 0
        jne .send
        test byte [p_flags], F_RECORDED
        jnz .send
        test byte [p_flags], F_LOCAL_STOPS
        jz .send
        mov byte [r_end], END_LOCAL_FAILED
        jmp finished
.send:  test byte [p_flags], F_SEND
        jz finished
        mov byte [r_at], AT_SEND
        mov ah, 04h
        mov dx, 0FFh            ; kProbePort
        int 14h
        cmp ax, 1954h           ; kFossilSignature
        jne bios_send
        call ticks
        mov [since], eax

; FOSSIL: 19h with what is left; while short: 03h carrier, stall, pause.
fossil_send:
        mov word [resume_at], fossil_send
        mov cx, [p_remote_count]
        sub cx, [r_sent]
        push ds
        pop es
        mov di, [p_remote]
        add di, [r_sent]
        mov dx, [p_port]
        mov ah, 19h
        int 14h
        mov cx, [p_remote_count] ; the driver may change CX
        sub cx, [r_sent]
        cmp ax, cx
        jbe .taken
        mov ax, cx
.taken: add [r_sent], ax
        cmp ax, cx
        jae echo
        test ax, ax
        jz .full
        call ticks
        mov [since], eax
.full:  call status
        test al, 80h
        jz end_no_carrier
        call stalled
        jnc end_stalled
        mov ah, 86h             ; the pause: a failed wait goes on at once
        mov cx, [pause_us + 2]
        mov dx, [pause_us]
        int 15h
        call ticked
        jnc not_yet
        jmp fossil_send

; The FOSSIL echo: while 03h shows a character, 02h and 13h with it.
echo:   mov word [echoed], 0
.next:  mov ax, [echoed]
        cmp ax, [p_echo_limit]
        jae drain_start
        call status
        test ah, 01h
        jz drain_start
        mov ah, 02h
        mov dx, [p_port]
        int 14h
        call note_return
        mov ah, 13h
        mov dx, [p_port]
        int 14h
        inc word [echoed]
        jmp .next

; The BIOS: 01h a character, then 03h; one received is taken with 02h and
; echoed on standard output.
bios_send:
        mov word [resume_at], bios_send
        mov bx, [r_sent]
        cmp bx, [p_remote_count]
        jae drain_start
        call ticks
        mov [sent_at], eax
        add bx, [p_remote]
        mov al, [bx]
        mov ah, 01h
        mov dx, [p_port]
        int 14h
        test ah, 80h
        jnz end_timed_out
        inc word [r_sent]
        call status
        test ah, 01h
        jz .go
        mov ah, 02h
        mov dx, [p_port]
        int 14h
        call note_return
        cmp byte [screen], 0
        je .go
        mov [echo_char], al
        mov dx, echo_char
        mov cx, 1
        call dos_write
        jc .failed
        test ax, ax
        jnz .go
        mov byte [r_echo_short], 1
        mov byte [screen], 0
        jmp .go
.failed:
        mov [r_echo_err], ax
        mov [r_echo_crit], dx
        mov byte [screen], 0
.go:    call ticked
        jnc not_yet
        jmp bios_send

; The drain: 03h until empty; 03h carrier and the stall after each busy one.
drain_start:
        test byte [p_flags], F_DRAIN
        jz finished
        cmp byte [screen], 0
        je finished
        mov byte [r_at], AT_DRAIN
        call ticks
        mov [since], eax
drain:  mov word [resume_at], drain
        call status
        and ah, 60h
        cmp ah, 60h
        je finished
        call status
        test al, 80h
        jz end_no_carrier
        call stalled
        jnc end_stalled
        call ticked
        jnc not_yet
        jmp drain

end_timed_out:
        call ticks
        sub eax, [sent_at]
        jae .waited
        add eax, 1800B0h
.waited:
        mov [r_waited], eax
        mov byte [r_end], END_TIMED_OUT
        jmp finished
end_no_carrier:
        mov byte [r_end], END_NO_CARRIER
        jmp finished
end_stalled:
        mov byte [r_end], END_STALLED
finished:
        mov cl, 0
        jmp out
not_yet:
        mov cl, 1
out:    mov ch, [r_at]
        shl ch, 4
        or ch, [r_end]
        xor bl, bl
        cmp word [r_local_err], 0
        je .l
        or bl, R_LOCAL_ERR
.l:     cmp byte [r_local_short], 0
        je .ls
        or bl, R_LOCAL_SHORT
.ls:    cmp word [r_echo_err], 0
        je .e
        or bl, R_ECHO_ERR
.e:     cmp byte [r_echo_short], 0
        je .es
        or bl, R_ECHO_SHORT
.es:    cmp byte [r_echoed_ret], 0
        je .r
        or bl, R_RETURN
.r:     xor si, si
        xor di, di
        mov ax, [p_stub]
        test ax, ax
        jz .counts
        push es
        mov es, ax
        mov si, [es:CTRL_C_COUNT]
        mov di, [es:CTRL_BREAK_COUNT]
        pop es
.counts:
        mov edx, [r_waited]
        mov ax, [r_sent]
        retf

; AL = a character the caller typed: a Return is noted. Keeps AL.
note_return:
        cmp al, 13
        jne .out
        mov byte [r_echoed_ret], 1
.out:   ret

; DOS 40h of CX bytes at DS:DX to standard output. CF set on failure, with
; AX = the DOS error and DX = the critical-error word; else AX = bytes taken.
dos_write:
        mov ax, [p_stub]
        test ax, ax
        jz .call
        push es
        mov es, ax
        mov word [es:0], 0
        pop es
.call:  mov bx, 1
        mov ah, 40h
        int 21h
        jnc .out
        push ax
        xor dx, dx
        mov ax, [p_stub]
        test ax, ax
        jz .none
        push es
        mov es, ax
        mov dx, [es:0]
        pop es
.none:  pop ax
        stc
.out:   ret

; EAX = the BIOS tick count (0040:006Ch).
ticks:  push es
        push word 40h
        pop es
        mov eax, [es:6Ch]
        pop es
        ret

; CF clear when the timer has ticked since this call began.
ticked: call ticks
        cmp eax, [entered]
        je .same
        clc
        ret
.same:  stc
        ret

; CF clear when kStallLimitSeconds have passed since [since] (a day wraps).
stalled:
        call ticks
        sub eax, [since]
        jae .passed
        add eax, 1800B0h
.passed:
        cmp eax, [stall_ticks]
        ret

; AH = 03h line status, AL = modem status.
status: mov ah, 03h
        mov dx, [p_port]
        int 14h
        ret

buffer:
