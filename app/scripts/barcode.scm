;; Multiple With Barcode: one measurement per plant, each plant named by its
;; bar code. The operator picks the folder, then reads the bar code of each
;; plant (the bar-code dialog; Cancel ends the run); the plant is measured
;; and saved as "Exp_<date>-<time>_<code>.tar". A character of the code
;; other than a letter, a digit or '-' becomes '_' in the name, so a code can
;; never name another folder.
;; Value: (0 . n) with the n plants measured, after Cancel; (1 . "cancelled")
;; when no folder was picked; else as "Multiple": (status . "failed"),
;; (status . "not-started") or (-1 . path).

(define name-chars "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-")

(define underscore (string-ref "_" 0))

(define (name-char? ch)
  (let loop ((i 0))
    (if (< i (string-length name-chars))
        (if (eqv? ch (string-ref name-chars i)) #t (loop (+ i 1)))
        #f)))

(define (file-safe! text)
  (let loop ((i 0))
    (if (< i (string-length text))
        (begin
          (if (not (name-char? (string-ref text i))) (string-set! text i underscore))
          (loop (+ i 1)))
        text)))

;; An archive of this run is never overwritten: a name already taken is
;; made again a second later.
(define (archive-name folder suffix)
  (let ((name (gen-exp-name folder (current-time) suffix)))
    (if (file-exists? name)
        (begin (sleep 1000) (archive-name folder suffix))
        name)))

(define (measure-and-save folder code)
  (if (start-measuring)
      (let ((status (wait-for-end-measuring)))
        (if (= status 0)
            (let ((name (archive-name folder code)))
              (if (save-exp name)
                  (begin (display "saved" name) (cons 0 name))
                  (cons -1 name)))
            (cons status "failed")))
      (cons (wait-for-end-measuring) "not-started")))

(let ((folder (select-dir)))
  (if (null? folder)
      (cons 1 "cancelled")
      (let loop ((n 0))
        (let ((code (read-barcode)))
          (if (null? code)
              (cons 0 n)
              (let ((result (measure-and-save folder (file-safe! code))))
                (if (= (car result) 0) (loop (+ n 1)) result)))))))
