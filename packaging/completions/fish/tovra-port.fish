# fish completion for tovra-port
complete -c tovra-port -f
complete -c tovra-port -l json -d 'Print the processes listening on TCP ports, as JSON'
complete -c tovra-port -l commands -d "Include each process's full command line; it may hold secrets"
complete -c tovra-port -l version -d 'Print the version'
complete -c tovra-port -l help -s h -d 'Print the help'
