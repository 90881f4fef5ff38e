(define (loop i) (if (< i 1000000) (loop (+ i 1)) i))
(define result (loop 0))
