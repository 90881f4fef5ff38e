; Rapid light curve: the actinic light rises in steps of 20 s, each step
; ends with a saturating pulse (Fm') whose frames give the quantum yield at
; that irradiance.
include default.inc
include light.inc  ;Includes standard options, do not remove it !

TS=40ms
Shutter=2
Levels = {10, 20, 40, 60, 80, 100}

Action LightStep(Level) begin
  <0>=>SI_Act1(Level)
  <0..19.2s>=>act1
  <18s>=>PulseLight(800ms)
end

<0s>=>SI_Flash(20), SI_Super(100)
<0.2s>=>mflash
<1s>=>Pulse(800ms)                 ; Fm of the dark-adapted sample

<5s>=>LightStep(10)
<25s>=>LightStep(20)
<45s>=>LightStep(40)
<65s>=>LightStep(60)
<85s>=>LightStep(80)
<105s>=>LightStep(100)
<125s>=>checkPoint("curve done")
