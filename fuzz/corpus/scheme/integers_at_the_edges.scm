; numbers that stand for integers, at and beyond the integers' limits
(define inf (* 1e308 10))
(define nan (- inf inf))
(map trunc (list nan inf (- inf) 1e308 -1e308 2147483647 2147483648 -2147483648 -2147483649
                 9223372036854775807 9223372036854775808 -9223372036854775809))
(map round (list nan inf (- inf) 1e308 -1e308 2147483647.5 -2147483648.5))
(string-length (format "~a ~a ~a" nan inf 1e308))
(let ((v (vector-create 2))) (vector-resize! v 2147483648) (vector-length v))
(string-ref "abc" 4294967297)
(core:seconds-between inf 0)
(core:format-datetime "dd.mm.yyyy" nan)
