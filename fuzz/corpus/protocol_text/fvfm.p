; Maximum quantum yield of photosystem II (Fv/Fm) of a dark-adapted sample.
; Keep the plants in the dark for at least 15 minutes before the start.
include default.inc
include light.inc  ;Includes standard options, do not remove it !

TS=20ms
Shutter=2
Sensitivity=50

<0s>=>SI_Flash(20), SI_Super(100)

; F0: five frames lit by measuring flashes only
<0.2s>=>avgstart
<0.2s..0.28s every 20ms>=>mflash
<0.3s>=>avgstop

; Fm: one saturating pulse of 800 ms
<1s>=>Pulse(800ms)
<2s>=>checkPoint("Fv/Fm done")
