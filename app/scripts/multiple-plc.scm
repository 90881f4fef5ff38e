;; Multiple PLC: plants brought one after the other by a line that a PLC
;; runs. The operator picks the folder once; then, for every plant:
;;   - the PLC sets bit 4000.00 (ready) when a plant is in place;
;;   - the script sets 4000.01 (busy), measures and saves the plant as
;;     "Exp_<date>-<time>_<plant id>.tar" (the plant id a remote client set,
;;     "EMPTY" without one);
;;   - it takes the request (clears 4000.00) and clears busy, then sets
;;     4000.02 (measured): the PLC may move the next plant in.
;; The run ends when no plant is reported ready for about ten minutes or the
;; waits for the PLC are ended (the Stop button ends them and the script);
;; a run without a connected PLC ends at once.
;; Value: (0 . n) with the n plants measured when it ended so;
;; (1 . "cancelled") when no folder was picked; else as "Multiple":
;; (status . "failed"), (status . "not-started") or (-1 . path).

;; An archive of this run is never overwritten: a name already taken is
;; made again a second later.
(define (archive-name folder suffix)
  (let ((name (gen-exp-name folder (current-time) suffix)))
    (if (file-exists? name)
        (begin (sleep 1000) (archive-name folder suffix))
        name)))

(define (measure-and-save folder)
  (if (start-measuring)
      (let ((status (wait-for-end-measuring)))
        (if (= status 0)
            (let ((name (archive-name folder (plant-get-id))))
              (if (save-exp name)
                  (begin (display "saved" name) (cons 0 name))
                  (cons -1 name)))
            (cons status "failed")))
      (cons (wait-for-end-measuring) "not-started")))

(define (measure-plant folder)
  (plc-set-measure-busy)
  (let ((result (measure-and-save folder)))
    (plc-write-bit 4000 0 #f)
    (plc-write-bit 4000 1 #f)
    (plc-set-measure-end)
    result))

(let ((folder (select-dir)))
  (if (null? folder)
      (cons 1 "cancelled")
      (let loop ((n 0))
        (if (plc-waitfor-ready)
            (let ((result (measure-plant folder)))
              (if (= (car result) 0) (loop (+ n 1)) result))
            (cons 0 n)))))
