; 600 frames, one every 20 ms, each lit by a measuring flash: the
; measurement of the main window's benchmark.
include default.inc
include light.inc  ;Includes standard options, do not remove it !

TS=20ms
Shutter=2
Sensitivity=50

<0s>=>SI_Flash(20)
<0s..11.98s every 20ms>=>mflash
