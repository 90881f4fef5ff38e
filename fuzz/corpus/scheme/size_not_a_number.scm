; a size that is not a number was once read as 0
(make-buffer (/ 0 0))
