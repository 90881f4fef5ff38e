; Actinic light with a measuring flash every 20 s and a pulse at the end
include default.inc
include light.inc  ;Includes standard options, do not remove it !
TS=40ms
Shutter=2
<0ms>=>act1
<20000ms>=>mflash
<40000ms>=>mflash
<60000ms>=>super
