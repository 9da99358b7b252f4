/*
 * The page's only door to the native side.
 *
 * Transport (the shell registers the matching WebKit script-message handler with reply):
 *   request:  window.webkit.messageHandlers.ipc.postMessage(text), where text is the JSON
 *             document {"cmd": <command name>, "args": <object>}. Keys whose value is undefined are
 *             left out; a number that is not a number (NaN) is sent as null.
 *   reply:    the promise resolves with the command's reply as its JSON text, parsed here so that
 *             an object's members keep the order the native side wrote them in ({"debug_port",
 *             "id"}, a record's keys); a failure rejects, and its message is the error text.
 *             invoke() rejects with that text itself (a string, not an Error object), so callers can
 *             tell the native side's failures from errors raised inside the page.
 *   pieces:   a request text longer than PIECE_LENGTH characters goes as several messages in order,
 *             each "ipc:piece <id> more\n" or, for the last one, "ipc:piece <id> last\n" followed by
 *             the next piece of the text (never between the two halves of a surrogate pair); each
 *             piece but the last is answered null, the last one with the request's reply. The
 *             engine carries ten messages of a megabyte several times faster than one of ten.
 *   written:  a request whose last argument is a ListInParts goes out as its list's parts come:
 *             the same messages as for the whole text, each sent once its text is written, so
 *             the native side takes the first while the page still makes the later parts. When
 *             the parts fail after some of the text went, a "last" message with no text ends the
 *             request unfinished; the native side refuses it and drops what it held of it.
 *   many:     one command run once per argument object goes as ONE message, the command
 *             "ipc:each" with the arguments {cmd: <command name>, each: [<object>, ...]}; its reply is
 *             the list of the runs' outcomes in the same order, each {value: <reply>} or
 *             {error: <error text>}. It answers once every run has answered; a thousand reveals cost
 *             one round trip, not a thousand.
 *   names:    the application's commands are plain snake case ("start_browser"); host services are
 *             "plugin:<service>|<command>" ("plugin:sql|select").
 *   events:   the page subscribes with "plugin:event|listen" and the arguments
 *             {event, target: {kind: "Any"}, handler: <number>}, answered by an event id, and ends
 *             the subscription with "plugin:event|unlisten" and {event, eventId}. The native side
 *             delivers each event with
 *               window.dispatchEvent(new CustomEvent("ondrask:event",
 *                 {detail: {event, id: <event id>, handler: <number>, payload}}))
 *             once per registered listener. A detail without `handler` reaches every listener of
 *             that event name.
 */

type ScriptMessageHandler = { postMessage(message: string): Promise<string> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  }
}

export const IPC_HANDLER_NAME = "ipc";
export const EVENT_DOM_NAME = "ondrask:event";

function failureText(reason: unknown): unknown {
  if (reason instanceof Error) return reason.message;
  return reason;
}

export const PIECE_LENGTH = 1 << 20;
let nextPieceId = 1;

function isHighSurrogate(code: number) {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * A list argument whose elements come in parts (arrays of elements, in the list's order), for a
 * request too large to wait for: see "written" above. It must be the request's last argument.
 */
export class ListInParts {
  constructor(readonly parts: AsyncIterable<readonly unknown[]>) {}

  // The request's text without the elements: they are written in its place.
  toJSON() {
    return [];
  }
}

/**
 * A request's text sent as it is written: a long one in pieces, each sent as soon as it is full,
 * so a text written at once and one written part by part go as the same messages.
 */
class RequestWriter {
  private held = "";
  private id = 0;
  private readonly sent: Promise<string>[] = [];

  constructor(private readonly handler: ScriptMessageHandler) {}

  write(text: string) {
    this.held += text;
    // The request's end is still to come, so a full message here is never the last.
    while (this.held.length > PIECE_LENGTH) {
      const end = isHighSurrogate(this.held.charCodeAt(PIECE_LENGTH - 1)) ? PIECE_LENGTH - 1 : PIECE_LENGTH;
      this.send("more", this.held.slice(0, end));
      this.held = this.held.slice(end);
    }
  }

  /** Writes the request's end; the request's reply. */
  async end(text: string): Promise<string> {
    this.write(text);
    if (this.id === 0) return this.handler.postMessage(this.held);
    this.send("last", this.held);
    const replies = await Promise.all(this.sent);
    return replies[replies.length - 1];
  }

  /** Ends the request unfinished: its text does not parse, so the native side refuses it and keeps nothing. */
  async abandon(): Promise<void> {
    if (this.id === 0) return;
    this.send("last", "");
    await Promise.allSettled(this.sent);
  }

  private send(place: "more" | "last", text: string) {
    if (this.id === 0) this.id = nextPieceId++;
    const reply = this.handler.postMessage(`ipc:piece ${this.id} ${place}\n${text}`);
    // Answered once the request ends; a failure meanwhile is not an unhandled one.
    reply.catch(() => {});
    this.sent.push(reply);
  }
}

/** The failure of a list's parts, to be thrown as it is rather than as a native side's text. */
class PartsFailed {
  constructor(readonly failure: unknown) {}
}

/** The request's reply; `message` is its text with `list` empty, as its last argument. */
async function postWhileWritten(handler: ScriptMessageHandler, message: string, list: ListInParts): Promise<string> {
  const end = "]}}";
  const writer = new RequestWriter(handler);
  writer.write(message.slice(0, -end.length));
  let separator = "";
  try {
    for await (const part of list.parts) {
      const elements = JSON.stringify(part).slice(1, -1);
      if (elements === "") continue;
      writer.write(separator + elements);
      separator = ",";
    }
  } catch (failure) {
    await writer.abandon();
    throw new PartsFailed(failure);
  }
  return writer.end(end);
}

function listInParts(args: Record<string, unknown>): ListInParts | undefined {
  const values = Object.values(args).filter((value) => value !== undefined);
  if (values.slice(0, -1).some((value) => value instanceof ListInParts)) throw new Error("a list in parts must be the last argument");
  const last = values.at(-1);
  return last instanceof ListInParts ? last : undefined;
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[IPC_HANDLER_NAME];
  if (!handler) throw `IPC unavailable: ${command}`;
  const list = listInParts(args);
  const message = JSON.stringify({ cmd: command, args });
  let reply: string;
  try {
    reply = await (list ? postWhileWritten(handler, message, list) : new RequestWriter(handler).end(message));
  } catch (reason) {
    if (reason instanceof PartsFailed) throw reason.failure;
    throw failureText(reason);
  }
  return JSON.parse(reply) as T;
}

export const EACH_COMMAND = "ipc:each";

/** One run's outcome in a reply of invokeEach(). */
export type Outcome<T> = { value: T; error?: undefined } | { error: unknown; value?: undefined };

/** Runs `command` once per argument object, all in one message; the outcomes come in that order. */
export async function invokeEach<T>(command: string, argsList: readonly Record<string, unknown>[]): Promise<Outcome<T>[]> {
  if (argsList.length === 0) return [];
  return invoke<Outcome<T>[]>(EACH_COMMAND, { cmd: command, each: argsList });
}

export interface EventMessage<T> {
  event: string;
  id?: number;
  handler?: number;
  payload: T;
}

type Listener = { event: string; deliver: (payload: unknown) => void };
const listeners = new Map<number, Listener>();
let nextHandler = 1;
let domHooked = false;

function onDomEvent(raw: Event) {
  const detail = (raw as CustomEvent<EventMessage<unknown>>).detail;
  if (!detail || typeof detail.event !== "string") return;
  if (typeof detail.handler === "number") {
    const target = listeners.get(detail.handler);
    if (target && target.event === detail.event) target.deliver(detail.payload);
    return;
  }
  for (const listener of [...listeners.values()]) {
    if (listener.event === detail.event) listener.deliver(detail.payload);
  }
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  if (!domHooked) {
    window.addEventListener(EVENT_DOM_NAME, onDomEvent);
    domHooked = true;
  }
  const handlerId = nextHandler++;
  listeners.set(handlerId, { event, deliver: (payload) => handler(payload as T) });
  let eventId: unknown;
  try {
    eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (reason) {
    listeners.delete(handlerId);
    throw reason;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    listeners.delete(handlerId);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {
      // The listener is gone on this side already; a failed unlisten only leaves the native side
      // sending events that nobody receives.
    });
  };
}
