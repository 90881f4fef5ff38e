; every statement of the language once
include default.inc
include "light.inc"
TS = 10ms
Mode = 2
Levels = {1, 2.5, 0x10, -3}
PrimAction led(0x0100, 0x10000100, 5ms)
Action Flash(Len, Level) begin
  v = Fit(0, 1023, Level * 10) / 4
  if v > 100 then <0> => __SAD(3, v), extcomm else <0> => __SI2C3(1, 2, v), extcomm
  <0..Len> => led
end
CompAction both = led, flash
if Mode == 2 then Gain = 3 else Gain = 4
<0s> => Flash(20ms, 50), checkPoint("start")
<100ms..200ms every 20ms, 300ms> => both
<1s> => avgstart
<1.2s> => avgstop, mfmsub
