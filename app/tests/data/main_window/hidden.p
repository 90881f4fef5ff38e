; Maximum quantum yield of photosystem II (Fv/Fm) of a dark-adapted sample.
; Keep the plants in the dark for at least 15 minutes before the start.
include default.inc
include light.inc  ;Includes standard options, do not remove it !

TS=20ms
Shutter=2
Sensitivity=50

; Bits of the step code that the experiment reads while it records: a step
; with bit 0x20000 opens an averaging group, and the first step with bit
; 0x200000 after it closes the group: its frames become one averaged frame.
PrimAction avgopen(0x20000,0x10020000,1ms)
PrimAction avgclose(0x200000,0x10200000,1ms)

; the intensities: one bus macro per time step
<0s>=>SI_Flash(20)
<20ms>=>SI_Super(100)

; F0: five frames lit by measuring flashes only, averaged into one frame
<0.2s>=>avgstart, avgopen
<0.2s..0.28s every 20ms>=>mflash
<0.3s>=>avgclose, avgstop

; Fm: one saturating pulse of 800 ms
<1s>=>Pulse(800ms)
<2s>=>checkPoint("Fv/Fm done")

; a hidden variable: the experiment keeps it as the constant "Gain"
__Gain=7
