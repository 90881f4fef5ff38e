; Maximum quantum yield (Fv/Fm) of a dark-adapted sample
TS=20ms
Shutter=2
Sensitivity=50
<0ms>=>mflash
<200ms>=>mflash
<1000ms>=>super
<1400ms>=>fm
