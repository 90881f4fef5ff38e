; Quenching analysis: F0 and Fm in the dark, then actinic light with a
; saturating pulse every 20 s (Fm'), and the relaxation in the dark.
; A check point's name is its key: each pulse's frame has a name of its
; own ("fm", "fm1" to "fm3" in the light, "fm_relax" in the dark again).
include default.inc
include light.inc  ;Includes standard options, do not remove it !

TS=20ms
Shutter=2
Sensitivity=50
Act=50                      ; actinic intensity in percent
Pulses = {60s, 40s, 20s}    ; times of the pulses in the light

; a saturating pulse lasting Len whose frame in the middle is named by the
; check point written beside the call
Action NamedPulse(Len) begin
  <0..Len>=>super
  <Len/2>=>m
end

; the intensities: one bus macro per time step
<0s>=>SI_Flash(20)
<20ms>=>SI_Super(100)
<40ms>=>SI_Act1(Act)

<0.2s..0.28s every 20ms>=>mflash          ; F0
<1s>=>Pulse(800ms)                        ; Fm

<5s>=>checkPoint("actinic on")
<5s..65s>=>act1                           ; 60 s of actinic light
<20s>=>NamedPulse(800ms)                  ; Fm' in the light
<20.4s>=>checkPoint("fm1")
<40s>=>NamedPulse(800ms)
<40.4s>=>checkPoint("fm2")
<60s>=>NamedPulse(800ms)
<60.4s>=>checkPoint("fm3")
<65s>=>checkPoint("actinic off")

if Act > 0 then <70s>=>NamedPulse(800ms) else <70s>=>mflash
<70.4s>=>checkPoint("fm_relax")
