(display result)
(newline)
