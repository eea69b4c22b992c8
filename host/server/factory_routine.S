/* The game server library's factory hand-out routine, in the two forms a
 * compiler makes of it: with a frame pointer and without one.
 *
 *     void GetFactories(void* slots[3]);  // slots[i] = the library's factory i
 *
 * A dedicated-server module has no way to name this routine: it finds it by
 * its machine code and calls it. The bytes therefore matter, and are written
 * here by hand so that no compiler setting can change them. Each form loads
 * every stored pointer through one RIP-relative operand, so the only bytes that
 * vary between builds are the three 4-byte displacements; a finder masks
 * exactly those.
 *
 * Encodings (displacements a, b, c to the three stored pointers):
 *   framed  55 48 89 e5 57 48 8b 05 [a] ff 35 [b] 48 ab ff 35 [c] 8f 47 08 8f 07 5f 5d c3  (34 bytes)
 *   plain   57 66 90 48 8b 05 [a] ff 35 [b] 48 ab ff 35 [c] 8f 47 08 8f 07 5f c3           (31 bytes)
 *
 * How the three slots get filled: the first pointer goes through %rax and
 * stosq into slots[0] (which also steps %rdi by 8); the other two go through
 * the stack, pushed straight from memory and popped straight into slots[2]
 * and slots[1]. %rdi is saved and restored around it (stosq moves it), and
 * the direction flag is clear on entry, as the calling convention promises.
 * The plain form's 66 90 is a two-byte no-op, the padding a compiler leaves.
 */

        .text

        .p2align 4
        .globl  qm_server_routine_framed
        .hidden qm_server_routine_framed
        .type   qm_server_routine_framed, @function
qm_server_routine_framed:
        push    %rbp
        mov     %rsp, %rbp
        push    %rdi
        mov     qm_server_factories(%rip), %rax
        pushq   qm_server_factories+8(%rip)
        stosq
        pushq   qm_server_factories+16(%rip)
        popq    8(%rdi)
        popq    (%rdi)
        pop     %rdi
        pop     %rbp
        ret
        .size   qm_server_routine_framed, .-qm_server_routine_framed

        .p2align 4
        .globl  qm_server_routine_plain
        .hidden qm_server_routine_plain
        .type   qm_server_routine_plain, @function
qm_server_routine_plain:
        push    %rdi
        xchg    %ax, %ax
        mov     qm_server_factories(%rip), %rax
        pushq   qm_server_factories+8(%rip)
        stosq
        pushq   qm_server_factories+16(%rip)
        popq    8(%rdi)
        popq    (%rdi)
        pop     %rdi
        ret
        .size   qm_server_routine_plain, .-qm_server_routine_plain

/* The three factory pointers the routine hands out, set by QmServerConfigure. */
        .bss
        .p2align 3
        .globl  qm_server_factories
        .hidden qm_server_factories
        .type   qm_server_factories, @object
qm_server_factories:
        .zero   24
        .size   qm_server_factories, 24

        .section .note.GNU-stack, "", @progbits
