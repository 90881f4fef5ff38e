; Quenching analysis: F0 and Fm in the dark, then actinic light with a
; saturating pulse every 20 s (Fm'), and the relaxation in the dark.
include default.inc
include light.inc  ;Includes standard options, do not remove it !

TS=20ms
Shutter=2
Sensitivity=50
Act=50                      ; actinic intensity in percent
Pulses = {60s, 40s, 20s}    ; times of the pulses in the light

<0s>=>SI_Flash(20), SI_Super(100), SI_Act1(Act)

<0.2s..0.28s every 20ms>=>mflash          ; F0
<1s>=>Pulse(800ms)                        ; Fm

<5s>=>checkPoint("actinic on")
<5s..65s>=>act1                           ; 60 s of actinic light
<20s..60s every 20s>=>PulseLight(800ms)   ; Fm' in the light
<65s>=>checkPoint("actinic off")

if Act > 0 then <70s>=>Pulse(800ms) else <70s>=>mflash
