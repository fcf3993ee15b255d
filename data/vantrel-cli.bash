# bash completion for vantrel-cli
#
# The commands and each command's options are read from the program's own help, so that the
# completion never offers what the installed program does not take.

# The commands, from "vantrel-cli --help".
_vantrel_cli_commands() {
    "$1" --help 2>/dev/null | sed -nE '/^Commands:/,/^$/s/^  ([a-z][a-z-]*) .*/\1/p'
}

# One line per option of a command, "--name" or "--name <VALUE>", from "COMMAND --help".
_vantrel_cli_options() {
    "$1" "$2" --help 2>/dev/null |
        sed -nE 's/^  (-[a-zA-Z], )?(--[a-z0-9-]+)( <[^>]*>)?.*/\2\3/p'
}

# Completes the last item of a comma-separated list from the words given.
_vantrel_cli_list() {
    local head='' item=$cur
    if [[ $cur == *,* ]]; then
        head=${cur%,*},
        item=${cur##*,}
    fi
    COMPREPLY=($(compgen -P "$head" -W "$*" -- "$item"))
    compopt -o nospace 2>/dev/null
}

_vantrel_cli() {
    local cur prev words cword
    _init_completion || return

    local command='' i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_vantrel_cli_commands "$1")" -- "$cur"))
        fi
        return
    fi

    local lines all='' valued=' '
    lines=$(_vantrel_cli_options "$1" "$command")
    local name value
    while read -r name value; do
        [[ -n $name ]] || continue
        all+=" $name"
        [[ -n $value ]] && valued+="$name "
    done <<<"$lines"

    # The value of an option.
    if [[ $valued == *" $prev "* ]]; then
        case $prev in
            --exiftool-dir) _filedir -d ;;
            --originals) COMPREPLY=($(compgen -W 'recycle delete keep' -- "$cur")) ;;
            --formats) _vantrel_cli_list raw jpeg tiff ;;
            --ratings) _vantrel_cli_list 0 1 2 3 4 5 ;;
            --sidecar-name) COMPREPLY=($(compgen -W 'base full' -- "$cur")) ;;
            --report) _filedir csv ;;
            --quality | --ms-rating | --custom | --map-root) ;;
            *) _filedir ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$all" -- "$cur"))
        return
    fi

    # Which argument of the command this word is: the words after the command that are
    # neither options nor their values.
    local argument=0
    for ((i = i + 1; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            [[ $valued == *" ${words[i]} "* ]] && ((i++))
        else
            ((argument++))
        fi
    done
    case $command:$argument in
        extract-previews:0 | convert:0) _filedir lrcat ;;
        extract-previews:1 | ratings-to-sidecar:0) _filedir -d ;;
        set-rating:0) _filedir '@(jpg|jpeg)' ;;
        set-rating:1) COMPREPLY=($(compgen -W '0 1 2 3 4 5 -1' -- "$cur")) ;;
    esac
} && complete -F _vantrel_cli vantrel-cli
