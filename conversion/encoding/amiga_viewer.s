| The slideshow a disk written by amiga_disk.cpp boots into (68000, GNU as,
| --register-prefix-optional). Its first 1024 bytes are the boot block; the
| disk writer fills in the checksum and puts the catalogue at CATALOGUE.
|
| The boot block loads the disk's first HEAD_BYTES (this code and the
| catalogue) into chip memory and carries on there. Each picture is read from
| the disk when it is next: planes and copper list as the layout code made them,
| the copper list's bitplane slots holding offsets that the planes' address is
| added to. One picture shows while the next one loads into the other buffer.

        .equ    HEAD_BYTES, 4096
        .equ    CATALOGUE, 3072
        .equ    CAT_COUNT, CATALOGUE + 4        | word: pictures
        .equ    CAT_FRAMES, CATALOGUE + 6       | word: vertical blanks each shows, 0 = until a press
        .equ    CAT_BUFFER, CATALOGUE + 8       | long: the largest picture's bytes
        .equ    CAT_ENTRIES, CATALOGUE + 12
        .equ    ENTRY_OFFSET, 0                 | long: where on the disk, in bytes
        .equ    ENTRY_BYTES, 4                  | long: bytes read, whole sectors
        .equ    ENTRY_COPPER, 8                 | long: the copper list's offset in them
        .equ    ENTRY_PLANES, 12                | word
        .equ    ENTRY_AGA, 14                   | word: 1 if it needs AGA
        .equ    ENTRY_SHIFT, 4

        | exec.library, graphics.library
        .equ    AllocMem, -198
        .equ    FindTask, -294
        .equ    SetTaskPri, -300
        .equ    DoIO, -456
        .equ    SendIO, -462
        .equ    WaitIO, -474
        .equ    OpenLibrary, -552
        .equ    LoadView, -222
        .equ    WaitTOF, -270
        .equ    MEMF_CHIP, 2
        | IOStdReq
        .equ    IO_COMMAND, 28
        .equ    IO_ERROR, 31
        .equ    IO_LENGTH, 36
        .equ    IO_DATA, 40
        .equ    IO_OFFSET, 44
        .equ    CMD_READ, 2
        .equ    TD_MOTOR, 9

        .equ    DMACON, 0xdff096
        .equ    COP1LC, 0xdff080
        .equ    DENISEID, 0xdff07c
        .equ    SPR0POS, 0xdff140
        .equ    CIAA_PRA, 0xbfe001
        .equ    CIAA_SDR, 0xbfec01
        .equ    CIAA_TOD_LOW, 0xbfe801
        .equ    CIAA_TOD_MID, 0xbfe901
        .equ    CIAA_TOD_HIGH, 0xbfea01
        .equ    SPACE_DOWN, 0x7f                | the serial byte of key $40 pressed

        .text
bootblock:
        .ascii  "DOS"
        .byte   0
        .long   0                       | checksum
        .long   880                     | root block
boot:                                   | a1: trackdisk's request, a6: ExecBase
        move.l  a1,a5
        move.l  #HEAD_BYTES,d0
        moveq   #MEMF_CHIP,d1
        jsr     AllocMem(a6)
        tst.l   d0
        beq.s   fail
        move.l  d0,a4
        move.l  a5,a1
        move.w  #CMD_READ,IO_COMMAND(a1)
        move.l  #HEAD_BYTES,IO_LENGTH(a1)
        move.l  a4,IO_DATA(a1)
        clr.l   IO_OFFSET(a1)
        jsr     DoIO(a6)
        tst.b   IO_ERROR(a5)
        bne.s   fail
        jmp     main-bootblock(a4)
fail:
        moveq   #-1,d0
        rts

| From here on, run from the copy at a4. a5: the request, a6: ExecBase.
main:
        | Below the disk's task, so that it reads while this one waits for a press.
        sub.l   a1,a1
        jsr     FindTask(a6)
        move.l  d0,a1
        moveq   #-1,d0
        jsr     SetTaskPri(a6)

        | AGA's Lisa answers $F8 in DENISEID's low byte, every time.
        moveq   #15,d2
        moveq   #1,d3
agaloop:
        move.w  DENISEID,d0
        cmp.b   #0xf8,d0
        beq.s   1f
        moveq   #0,d3
1:      dbra    d2,agaloop
        move.w  d3,aga-bootblock(a4)

        move.l  CAT_BUFFER(a4),d0
        moveq   #MEMF_CHIP,d1
        jsr     AllocMem(a6)
        move.l  d0,buffers-bootblock(a4)
        beq.s   fail
        move.l  CAT_BUFFER(a4),d0
        moveq   #MEMF_CHIP,d1
        jsr     AllocMem(a6)
        move.l  d0,buffers+4-bootblock(a4)
        beq.s   fail

        | The system's display lets go; no sprite shows over the pictures.
        lea     gfxname(pc),a1
        moveq   #0,d0
        jsr     OpenLibrary(a6)
        tst.l   d0
        beq.s   1f
        move.l  a6,-(sp)
        move.l  d0,a6
        sub.l   a1,a1
        jsr     LoadView(a6)
        jsr     WaitTOF(a6)
        jsr     WaitTOF(a6)
        move.l  (sp)+,a6
1:      move.w  #0x0020,DMACON
        lea     SPR0POS,a0
        moveq   #7,d0
2:      clr.l   (a0)+
        clr.l   (a0)+
        dbra    d0,2b

        moveq   #0,d7                   | the picture shown
        moveq   #0,d5                   | the buffer it is in
        moveq   #0,d0
        move.l  buffers-bootblock(a4),a0
        bsr     startload
        bsr     finishload
        moveq   #0,d0
        move.l  buffers-bootblock(a4),a0
        bsr     show
slideshow:
        move.w  d7,d6                   | the next picture
        addq.w  #1,d6
        cmp.w   CAT_COUNT(a4),d6
        blo.s   1f
        moveq   #0,d6
1:      cmp.w   d6,d7
        bne.s   2f
        bsr     waitfornext             | one picture: it stays
        bra.s   slideshow
2:      eor.w   #1,d5
        move.w  d6,d0
        bsr     bufferd5
        bsr     startload
        bsr     waitfornext
        bsr     finishload
        move.w  d6,d7
        move.w  d7,d0
        bsr     bufferd5
        bsr     show
        bra.s   slideshow

| a0: buffer d5.
bufferd5:
        move.w  d5,d1
        lsl.w   #2,d1
        lea     buffers-bootblock(a4),a0
        move.l  (a0,d1.w),a0
        rts

| a2: the catalogue entry of picture d0.
entry:
        lea     CAT_ENTRIES(a4),a2
        and.l   #0xffff,d0
        lsl.l   #ENTRY_SHIFT,d0
        add.l   d0,a2
        rts

| Whether picture d0 can show here: Z clear if it can.
canshow:
        bsr.s   entry
        tst.w   ENTRY_AGA(a2)
        beq.s   1f
        tst.w   aga-bootblock(a4)
        rts
1:      moveq   #1,d0                   | clears Z
        rts

| Starts reading picture d0 into buffer a0, unless it cannot show here.
startload:
        clr.w   loading-bootblock(a4)
        bsr.s   canshow
        beq.s   1f
        move.l  a5,a1
        move.w  #CMD_READ,IO_COMMAND(a1)
        move.l  ENTRY_BYTES(a2),IO_LENGTH(a1)
        move.l  a0,IO_DATA(a1)
        move.l  ENTRY_OFFSET(a2),IO_OFFSET(a1)
        jsr     SendIO(a6)
        move.w  #1,loading-bootblock(a4)
1:      rts

| Waits for the read under way, then stops the motor.
finishload:
        tst.w   loading-bootblock(a4)
        beq.s   1f
        move.l  a5,a1
        jsr     WaitIO(a6)
        move.l  a5,a1
        move.w  #TD_MOTOR,IO_COMMAND(a1)
        clr.l   IO_LENGTH(a1)
        jsr     DoIO(a6)
1:      rts

| Shows picture d0, read into buffer a0, from the next frame on.
show:
        bsr.s   canshow
        bne.s   1f
        lea     sign(pc),a1
        bra.s   3f
1:      move.l  a0,a1
        add.l   ENTRY_COPPER(a2),a1
        move.w  ENTRY_PLANES(a2),d2
        subq.w  #1,d2
        move.l  a1,a3
2:      move.w  2(a3),d1                | MOVE BPLxPTH, high; MOVE BPLxPTL, low: an offset
        swap    d1
        move.w  6(a3),d1
        add.l   a0,d1
        move.w  d1,6(a3)
        swap    d1
        move.w  d1,2(a3)
        addq.l  #8,a3
        dbra    d2,2b
3:      move.l  a1,COP1LC               | the copper starts from it at the next vertical blank
        move.w  #0x8380,DMACON          | bitplanes, copper
        bsr.s   tod
        move.l  d0,shownat-bootblock(a4)
        | The buffer shown before is free once a frame has begun with this one.
        move.l  d0,d2
4:      bsr.s   tod
        sub.l   d2,d0
        and.l   #0xffffff,d0
        cmp.l   #2,d0
        blo.s   4b
        rts

| d0: CIA-A's count of vertical syncs (24 bits; reading the top byte latches the rest).
tod:
        moveq   #0,d0
        move.b  CIAA_TOD_HIGH,d0
        lsl.l   #8,d0
        move.b  CIAA_TOD_MID,d0
        lsl.l   #8,d0
        move.b  CIAA_TOD_LOW,d0
        rts

| d0: 1 while the left mouse button or the space bar is down.
pressed:
        moveq   #1,d0
        btst    #6,CIAA_PRA
        beq.s   1f
        cmp.b   #SPACE_DOWN,CIAA_SDR
        beq.s   1f
        moveq   #0,d0
1:      rts

| Returns on a new press, or once the catalogue's frames have passed.
waitfornext:
        bsr.s   pressed
        move.w  d0,d3
1:      moveq   #0,d2
        move.w  CAT_FRAMES(a4),d2
        beq.s   2f
        bsr.s   tod
        sub.l   shownat-bootblock(a4),d0
        and.l   #0xffffff,d0
        cmp.l   d2,d0
        bhs.s   3f
2:      bsr.s   pressed
        move.w  d3,d1
        move.w  d0,d3
        cmp.w   d0,d1
        bhs.s   1b                      | no press since the last look
3:      rts

        .even
| In place of a picture that needs AGA, on an earlier chipset: a plain red screen.
sign:
        .word   0x0100,0x0200           | BPLCON0: no bitplanes
        .word   0x0180,0x0f00           | COLOR00: red
        .word   0xffff,0xfffe
gfxname:
        .asciz  "graphics.library"
        .even
buffers:
        .long   0,0
shownat:
        .long   0
aga:
        .word   0
loading:
        .word   0
