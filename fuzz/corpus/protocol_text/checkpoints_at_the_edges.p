include default.inc
include light.inc
TS=20ms
<0s> => mflash
<9223372036854.775808 s> => checkPoint("at the count's end")
<1e308 s> => checkPoint("far")
<-1e13 s> => checkPoint("before")
