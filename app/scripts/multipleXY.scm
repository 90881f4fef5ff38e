;; Multiple XY: rounds over the stage positions of a file.
;; The operator picks the positions file (one list (x y) per position, in
;; stage units, e.g. "(10 20) (30 20)"), answers how many rounds and how many
;; seconds apart (the repeat dialog) and picks the folder. Each round moves
;; the stage to every position in file order and measures there; the
;; archives are named "Exp_<date>-<time>_<round>-<position>.tar".
;; Value: (0 . n) with the n archives saved; (1 . "cancelled") when a dialog
;; was cancelled; (-1 . file) for a positions file without (x y) lists;
;; else as "Multiple": (status . "failed"), (status . "not-started") or
;; (-1 . path).

;; How long the stage is given to reach a position.
(define stage-settle-seconds 2)

(define (read-all port)
  (let ((item (read port)))
    (if (eof-object? item) '() (cons item (read-all port)))))

(define (position? p)
  (and (pair? p) (number? (car p)) (pair? (cdr p)) (number? (car (cdr p))) (null? (cdr (cdr p)))))

(define (all-positions? items)
  (if (null? items) #t (if (position? (car items)) (all-positions? (cdr items)) #f)))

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

(define (measure-at p folder suffix)
  (xy-move (car p) (car (cdr p)))
  (sleep (* stage-settle-seconds 1000))
  (measure-and-save folder suffix))

;; One round: every position once.
(define (round-over positions folder round)
  (let loop ((rest positions) (k 1))
    (if (null? rest)
        (cons 0 "")
        (let ((result (measure-at (car rest) folder (format "~a-~a" round k))))
          (if (= (car result) 0) (loop (cdr rest) (+ k 1)) result)))))

(define (rounds positions folder count pause)
  (let loop ((round 1))
    (let ((result (round-over positions folder round)))
      (if (not (= (car result) 0))
          result
          (if (< round count)
              (begin
                (countdown pause)
                (loop (+ round 1)))
              (cons 0 (* count (length positions))))))))

(let ((file (select-file "*.txt")))
  (if (null? file)
      (cons 1 "cancelled")
      (let ((positions (let ((port (open-input-file file)))
                         (let ((items (read-all port))) (close port) items))))
        (if (or (null? positions) (not (all-positions? positions)))
            (cons -1 file)
            (let ((params (ask-repeat-param)))
              (if (null? params)
                  (cons 1 "cancelled")
                  (let ((folder (select-dir)))
                    (if (null? folder)
                        (cons 1 "cancelled")
                        (rounds positions folder (car params) (car (cdr params)))))))))))
