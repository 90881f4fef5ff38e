; an index of 2^32 + 1 was once read as 1
(define v (list->vector (list 7 8)))
(vector-ref v (+ (* 65536 65536) 1))
