is_ready
#comment line
  bad   spaced  
