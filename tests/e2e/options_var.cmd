$cmd
$twice
$later
$undefined_name
