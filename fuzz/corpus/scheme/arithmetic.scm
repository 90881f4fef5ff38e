(define (square x) (* x x))
(display (+ (square 3) (/ 10 4) (- 7)))
(newline)
