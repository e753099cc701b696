/* call_keeping_host_registers(GuestFunction* f, uint8_t* rdram, GuestContext* ctx, uint64_t* after)
   Calls f(rdram, ctx) with known values in the registers that the host's calling convention says
   a callee keeps, and stores what they hold afterwards (rbx, rbp, r12, r13, r14, r15) in
   after[0..5]. */
    .text
    .globl call_keeping_host_registers
    .type call_keeping_host_registers, @function
call_keeping_host_registers:
    push %rbp
    push %rbx
    push %r12
    push %r13
    push %r14
    push %r15
    push %rcx                   /* after; seven pushes leave the stack aligned for the call */
    mov %rdi, %rax
    mov %rsi, %rdi
    mov %rdx, %rsi
    movabs $0x1111111111111111, %rbx
    movabs $0x2222222222222222, %rbp
    movabs $0x3333333333333333, %r12
    movabs $0x4444444444444444, %r13
    movabs $0x5555555555555555, %r14
    movabs $0x6666666666666666, %r15
    call *%rax
    pop %rcx
    mov %rbx, 0(%rcx)
    mov %rbp, 8(%rcx)
    mov %r12, 16(%rcx)
    mov %r13, 24(%rcx)
    mov %r14, 32(%rcx)
    mov %r15, 40(%rcx)
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbx
    pop %rbp
    ret
    .size call_keeping_host_registers, .-call_keeping_host_registers
    .section .note.GNU-stack,"",@progbits
