result
