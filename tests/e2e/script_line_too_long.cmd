load_script /dev/zero
echo still-alive
