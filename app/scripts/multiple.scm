;; Multiple: the current protocol measured again and again.
;; The operator answers how often and how many seconds apart (the repeat
;; dialog) and picks the folder; each measurement is saved there as an
;; archive of its own, named by the time it was saved and its number:
;; "Exp_<date>-<time>_<n>.tar".
;; Value: (0 . n) with the n archives saved; (1 . "cancelled") when a dialog
;; was cancelled; (status . "failed") or (status . "not-started") with the
;; end status of a measurement that failed; (-1 . path) for an archive that
;; could not be saved. (Texts of this dialect hold no blanks.)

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

(define (measure-and-save folder n)
  (if (start-measuring)
      (let ((status (wait-for-end-measuring)))
        (if (= status 0)
            (let ((name (gen-exp-name folder (current-time) (format "~a" n))))
              (if (save-exp name)
                  (begin (display "saved" name) (cons 0 name))
                  (cons -1 name)))
            (cons status "failed")))
      (cons (wait-for-end-measuring) "not-started")))

(define (repeat-measuring folder count pause)
  (let loop ((n 1))
    (let ((result (measure-and-save folder n)))
      (if (not (= (car result) 0))
          result
          (if (< n count)
              (begin
                (countdown pause)
                (loop (+ n 1)))
              (cons 0 count))))))

(let ((params (ask-repeat-param)))
  (if (null? params)
      (cons 1 "cancelled")
      (let ((folder (select-dir)))
        (if (null? folder)
            (cons 1 "cancelled")
            (repeat-measuring folder (car params) (car (cdr params)))))))
