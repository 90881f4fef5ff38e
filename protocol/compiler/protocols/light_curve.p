; Rapid light curve: the actinic light rises in steps of 20 s, each step
; ends with a saturating pulse (Fm') whose frames give the quantum yield at
; that irradiance. A check point's name is its key: each step's Fm' frame
; has a name of its own ("fm1" to "fm6").
include default.inc
include light.inc  ;Includes standard options, do not remove it !

TS=40ms
Shutter=2
Levels = {10, 20, 40, 60, 80, 100}

; one step of the curve; its Fm' frame is taken 18.4 s after its start and
; named by the check point written beside the call
Action LightStep(Level) begin
  <0>=>SI_Act1(Level)
  <0..19.2s>=>act1
  <18s..18.8s>=>super
  <18.4s>=>m
end

; the intensities: one bus macro per time step
<0s>=>SI_Flash(20)
<40ms>=>SI_Super(100)
<0.2s>=>mflash
<1s>=>Pulse(800ms)                 ; Fm of the dark-adapted sample

<5s>=>LightStep(10)
<5s+18.4s>=>checkPoint("fm1")
<25s>=>LightStep(20)
<25s+18.4s>=>checkPoint("fm2")
<45s>=>LightStep(40)
<45s+18.4s>=>checkPoint("fm3")
<65s>=>LightStep(60)
<65s+18.4s>=>checkPoint("fm4")
<85s>=>LightStep(80)
<85s+18.4s>=>checkPoint("fm5")
<105s>=>LightStep(100)
<105s+18.4s>=>checkPoint("fm6")
<125s>=>checkPoint("curve done")
