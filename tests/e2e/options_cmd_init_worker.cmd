echo $after
