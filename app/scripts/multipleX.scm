;; Multiple X: rounds along the stage's X axis.
;; The operator picks the positions file (one number x per position, in
;; stage units, e.g. "10 30 50"), answers how many rounds and how many
;; seconds apart (the repeat dialog) and picks the folder. Each round moves
;; the stage to every x in file order, Y staying where it is, and measures
;; there; the archives are named "Exp_<date>-<time>_<round>-<position>.tar".
;; Value: (0 . n) with the n archives saved; (1 . "cancelled") when a dialog
;; was cancelled; (-1 . "no-stage") without a stage; (-1 . file) for a
;; positions file without numbers; else as "Multiple": (status . "failed"),
;; (status . "not-started") or (-1 . path).

;; How long the stage is given to reach a position.
(define stage-settle-seconds 2)

(define (read-all port)
  (let ((item (read port)))
    (if (eof-object? item) '() (cons item (read-all port)))))

(define (all-numbers? items)
  (if (null? items) #t (if (number? (car items)) (all-numbers? (cdr items)) #f)))

;; The countdown to the next measurement in the status bar, a second at a
;; time.
(define (countdown seconds)
  (wait-start)
  (let loop ((ms (* seconds 1000)))
    (if (> ms 0)
        (begin
          (wait-progress 0 (- ms 1))
          (sleep (if (< ms 1000) ms 1000))
          (loop (- ms 1000)))))
  (wait-end))

(define (measure-and-save folder suffix)
  (if (start-measuring)
      (let ((status (wait-for-end-measuring)))
        (if (= status 0)
            (let ((name (gen-exp-name folder (current-time) suffix)))
              (if (save-exp name)
                  (begin (display "saved" name) (cons 0 name))
                  (cons -1 name)))
            (cons status "failed")))
      (cons (wait-for-end-measuring) "not-started")))

(define (measure-at x y folder suffix)
  (xy-move x y)
  (sleep (* stage-settle-seconds 1000))
  (measure-and-save folder suffix))

;; One round: every x once.
(define (round-over xs y folder round)
  (let loop ((rest xs) (k 1))
    (if (null? rest)
        (cons 0 "")
        (let ((result (measure-at (car rest) y folder (format "~a-~a" round k))))
          (if (= (car result) 0) (loop (cdr rest) (+ k 1)) result)))))

(define (rounds xs y folder count pause)
  (let loop ((round 1))
    (let ((result (round-over xs y folder round)))
      (if (not (= (car result) 0))
          result
          (if (< round count)
              (begin
                (countdown pause)
                (loop (+ round 1)))
              (cons 0 (* count (length xs))))))))

(let ((y (vx:get-property "verdilux.xy.y")))
  (if (not (number? y))
      (cons -1 "no-stage")
      (let ((file (select-file "*.txt")))
        (if (null? file)
            (cons 1 "cancelled")
            (let ((xs (let ((port (open-input-file file)))
                        (let ((items (read-all port))) (close port) items))))
              (if (or (null? xs) (not (all-numbers? xs)))
                  (cons -1 file)
                  (let ((params (ask-repeat-param)))
                    (if (null? params)
                        (cons 1 "cancelled")
                        (let ((folder (select-dir)))
                          (if (null? folder)
                              (cons 1 "cancelled")
                              (rounds xs y folder (car params) (car (cdr params)))))))))))))
