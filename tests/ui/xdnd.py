"""A drag source for the dialog tests: drops files on a window the way a file manager does,
through the XDND protocol (version 5), which Wine turns into WM_DROPFILES for the window
under the drop point that accepts files.

The source announces text/uri-list, moves to the point, drops when the target has answered,
and serves the file list whenever the target asks for the selection. Every wait is bounded.
"""
import time
import urllib.parse

from Xlib import X, display, protocol

XDND_VERSION = 5


class DropFailed(Exception):
    pass


def uri_list(paths):
    return "".join("file://" + urllib.parse.quote(path) + "\r\n" for path in paths).encode()


def drop(target, x, y, paths, limit=10.0):
    """Drops `paths` at root coordinates (x, y) onto the X window `target` (its id).
    Returns when the target has reported the drop finished; raises DropFailed otherwise."""
    d = display.Display()
    try:
        return _drop(d, d.create_resource_object("window", int(target)), x, y, paths, limit)
    finally:
        d.close()


def _drop(d, target, x, y, paths, limit):
    atom = lambda name: d.intern_atom(name)
    uri_type = atom("text/uri-list")
    selection = atom("XdndSelection")
    source = d.screen().root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
    source.set_selection_owner(selection, X.CurrentTime)
    data = uri_list(paths)

    def send(name, words):
        event = protocol.event.ClientMessage(window=target, client_type=atom(name),
                                             data=(32, (words + [0] * 5)[:5]))
        target.send_event(event, event_mask=0)
        d.flush()

    def serve(request):
        """Answers the target's request for the dropped data."""
        answer_property = request.property or request.target
        if request.target == uri_type:
            request.requestor.change_property(answer_property, uri_type, 8, data)
        else:
            answer_property = X.NONE
        notify = protocol.event.SelectionNotify(time=request.time, requestor=request.requestor,
                                                selection=request.selection, target=request.target,
                                                property=answer_property)
        request.requestor.send_event(notify, event_mask=0)
        d.flush()

    def wait_message(name):
        wanted = atom(name)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionRequest:
                    serve(event)
                elif event.type == X.ClientMessage and event.client_type == wanted:
                    return event.data[1]
            time.sleep(0.01)
        raise DropFailed(f"no {name} from the target within {limit:.0f} s")

    send("XdndEnter", [source.id, XDND_VERSION << 24, uri_type])
    send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, atom("XdndActionCopy")])
    status = wait_message("XdndStatus")
    if not status[1] & 1:
        send("XdndLeave", [source.id])
        raise DropFailed("the target refused the drop at this point")
    send("XdndDrop", [source.id, 0, X.CurrentTime])
    wait_message("XdndFinished")
    source.destroy()
    d.flush()
