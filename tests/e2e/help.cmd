help
help x
