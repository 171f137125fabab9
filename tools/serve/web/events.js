// The cameras' events as they come, newest first.

const SHOWN = 200;

export function eventLine(message) {
  const what = message.event === 'record' ? `recording (${message.value})` : `${message.event} ${message.value}`;
  return `${message.time} ${message.camera}: ${what}`;
}

export class EventList {
  constructor(list, count) {
    this.list = list;
    this.count = count;
    this.seen = 0;
  }

  add(message) {
    const item = document.createElement('li');
    item.textContent = eventLine(message);
    this.list.prepend(item);
    while (this.list.children.length > SHOWN) this.list.lastChild.remove();
    this.seen += 1;
    this.count.textContent = String(this.seen);
  }
}
