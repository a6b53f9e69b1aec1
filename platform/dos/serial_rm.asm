; The serial driver's loops that call int 14h once a character or once a
; status poll (Intr14SendEach, Intr14WriteBlock, Intr14Drain in
; platform/dos.h), as a real-mode routine: the protected-mode door calls it
; once a block through the DPMI host (platform/dos/serial_rm.cpp), and it
; calls int 14h as a real-mode program does, with no mode switch a call.
; It makes the calls the services list, in their order.
;
; Called far (DPMI 0301h) with DS = SS = CS, its own stack:
;   AL = 1 send each (01h, then 03h, a character at a time)
;        2 block write (19h; while short: 03h carrier, stall, pause, 19h)
;        3 drain (03h until empty; 03h carrier, stall, after each busy one)
;   DX = port, CX = characters, SI = where they are, EBX = the BIOS tick a
;   stall counts from.
; Returns AX = characters the driver took, EBX = the tick a stall now counts
; from, EDX = after a time-out the BIOS ticks the 01h that gave up waited,
; CL = how it ended: 0 done, 1 received, 2 timed out, 3 no carrier,
; 4 stalled, 5 not yet: the timer ticked, call again for the rest, so that
; the protected-mode side sees breaks at least every tick.
; Build: nasm -f bin -o SERIALRM.BIN serial_rm.asm
        cpu 386
        bits 16
        org 0

        jmp near start
stall_ticks: dd 0               ; +3  kStallLimitSeconds in BIOS ticks
pause_us:    dd 0               ; +7  the room pause, microseconds
buffer_at:   dw buffer          ; +11 where the characters go

END_DONE      equ 0
END_RECEIVED  equ 1
END_TIMED_OUT equ 2
END_NO_CARRIER equ 3
END_STALLED   equ 4
END_NOT_YET   equ 5

port:   dw 0
count:  dw 0
base:   dw 0
sent:   dw 0
since:  dd 0
entered: dd 0
sent_at: dd 0                   ; the tick the last 01h began at

start:  sti
        cld
        mov [port], dx
        mov [count], cx
        mov [base], si
        mov word [sent], 0
        mov [since], ebx
        push ax
        call ticks
        mov [entered], eax
        pop ax
        cmp al, 1
        je send_each
        cmp al, 2
        je write_block
        jmp drain

end_done:
        mov cl, END_DONE
finish: mov ax, [sent]
        mov ebx, [since]
        xor edx, edx
        cmp cl, END_TIMED_OUT
        jne .out
        call ticks
        sub eax, [sent_at]
        jae .waited
        add eax, 1800B0h
.waited:
        mov edx, eax
        mov ax, [sent]
.out:   retf
end_received:
        mov cl, END_RECEIVED
        jmp finish
end_timed_out:
        mov cl, END_TIMED_OUT
        jmp finish
end_no_carrier:
        mov cl, END_NO_CARRIER
        jmp finish
end_stalled:
        mov cl, END_STALLED
        jmp finish
end_not_yet:
        mov cl, END_NOT_YET
        jmp finish

; EAX = the BIOS tick count (0040:006Ch).
ticks:  push es
        push word 40h
        pop es
        mov eax, [es:6Ch]
        pop es
        ret

; CF clear when the timer has ticked since the routine was entered.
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
        mov dx, [port]
        int 14h
        ret

send_each:
        mov bx, [sent]
        cmp bx, [count]
        jae end_done
        call ticks
        mov [sent_at], eax
        add bx, [base]
        mov al, [bx]
        mov ah, 01h
        mov dx, [port]
        int 14h
        test ah, 80h
        jnz end_timed_out
        inc word [sent]
        call status
        test ah, 01h
        jnz end_received
        call ticked
        jnc end_not_yet
        jmp send_each

write_block:
        mov cx, [count]
        sub cx, [sent]
        push ds
        pop es
        mov di, [base]
        add di, [sent]
        mov dx, [port]
        mov ah, 19h
        int 14h
        mov cx, [count]         ; the driver may change CX
        sub cx, [sent]
        cmp ax, cx
        jbe .taken
        mov ax, cx
.taken: add [sent], ax
        cmp ax, cx
        jae end_done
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
        jnc end_not_yet
        jmp write_block

drain:  call status
        and ah, 60h
        cmp ah, 60h
        je end_done
        call status
        test al, 80h
        jz end_no_carrier
        call stalled
        jnc end_stalled
        call ticked
        jnc end_not_yet
        jmp drain

buffer:
