# The boot program of the master boot record: 16-bit real mode, at most 184
# bytes. The BIOS loads the sector to 0000:7C00; the program moves itself to
# 0000:0600 so that the chosen partition's first sector can be loaded to
# 0000:7C00 in its place, and hands over with SI pointing at the partition
# entry, as chained boot sectors expect.
#
# Built into a flat binary without linking: every absolute address is formed
# as the relocated base plus a distance within this section, which the
# assembler resolves itself.

        .code16
        .text

        .set LOADED, 0x7c00
        .set RELOCATED, 0x0600
        .set ENTRIES, RELOCATED + 446
        .set ENTRY_COUNT, 4
        .set ENTRY_SIZE, 16
        .set READ_ATTEMPTS, 5
        .set SIGNATURE, LOADED + 510

start:
        cli
        xorw    %ax, %ax
        movw    %ax, %ss
        movw    $LOADED, %sp
        movw    %ax, %ds
        movw    %ax, %es
        sti
        cld

        movw    $LOADED, %si
        movw    $RELOCATED, %di
        movw    $256, %cx
        rep movsw
        ljmp    $0, $RELOCATED + (relocated - start)

relocated:
        movw    $ENTRIES, %si
        movw    $ENTRY_COUNT, %cx
scan:
        cmpb    $0x80, (%si)
        je      found
        cmpb    $0x00, (%si)
        jne     missing
        addw    $ENTRY_SIZE, %si
        loop    scan
        int     $0x18
        jmp     halt

found:
        movw    $READ_ATTEMPTS, %di
read:
        movw    $LOADED, %bx
        movb    (%si), %dl              # the status byte 0x80 is the drive number
        movb    1(%si), %dh             # head
        movw    2(%si), %cx             # sector with cylinder bits 8-9, cylinder bits 0-7
        movw    $0x0201, %ax            # read one sector
        int     $0x13
        jnc     loaded
        xorw    %ax, %ax                # reset the disk before the next attempt
        movb    (%si), %dl
        int     $0x13
        decw    %di
        jnz     read
        movw    $RELOCATED + (errorLoading - start), %si
        jmp     print

loaded:
        cmpw    $0xaa55, SIGNATURE
        jne     missing
        ljmp    $0, $LOADED

missing:
        movw    $RELOCATED + (missingSystem - start), %si
print:
        lodsb
        testb   %al, %al
        jz      halt
        movb    $0x0e, %ah              # teletype output
        movw    $0x0007, %bx            # page 0, colour 7
        int     $0x10
        jmp     print

# Interrupts stay on, so that the BIOS can still deliver the message text.
halt:
        jmp     halt

errorLoading:
        .asciz  "Error loading operating system"
missingSystem:
        .asciz  "Missing operating system"
