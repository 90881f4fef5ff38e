(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(define result (fib 25))
