#!/usr/bin/env node
// The npm upnp-mediarenderer-client against the running quorbel program:
// an M-SEARCH from 10.77.0.2 finds it; the client subscribes to
// AVTransport, loads the media with autoplay and waits for its own
// 'playing' event, reads the position until it moves, pauses and waits for
// 'paused', stops and waits for 'stopped'. Its event server reads every
// NOTIFY and never answers one, so each event must reach it all the same.
//
// With --hold FILE it goes on after its 'playing' event only once the file
// is there: the test holds it until another subscriber has had that event.
//
// Run in the peer namespace of the test network by the receiver tests.
// Prints each step; exits 0 when every step was done within the time
// (each event within --eventWait seconds of its action), 1 otherwise.
'use strict';
const fs = require('fs');
const MediaRendererClient = require('upnp-mediarenderer-client');

const {start, discover} = require('./client_run');

const {args, steps, step, fail} =
    start({udn: null, media: null, eventWait: 10, hold: null}, {timed: true});

discover(args, (location) => {
  step('found ' + location);
  const client = new MediaRendererClient(location);
  client.on('error', (error) => fail('client error: ' + error.message));
  const checked = (what, next) => (error) => {
    if (error) fail(what + ': ' + error.message);
    step(what);
    next();
  };
  // Reads a value until the test holds, then goes on.
  function until(read, test, what, next) {
    read((error, value) => {
      if (error) fail('reading ' + what + ': ' + error.message);
      if (test(value)) {
        step(what + ' ' + value);
        next();
      } else {
        setTimeout(() => until(read, test, what, next), 50);
      }
    });
  }

  // How many of each event came; an event counts for the action it follows
  // only when it came after the action began.
  const counts = {playing: 0, paused: 0, stopped: 0};
  let waiter = null;
  for (const name of Object.keys(counts)) {
    client.on(name, () => {
      ++counts[name];
      console.log('event: ' + name);
      if (waiter) waiter();
    });
  }
  // Runs the action, then waits for the named event (bounded).
  function expecting(name, action, next) {
    const before = counts[name];
    action(() => {
      const timer = setTimeout(
          () => fail('no ' + name + ' event within ' + args.eventWait + ' s'),
          Number(args.eventWait) * 1000);
      waiter = () => {
        if (counts[name] === before) return;
        waiter = null;
        clearTimeout(timer);
        step('event ' + name);
        next();
      };
      waiter();
    });
  }

  // Waits for the hold file, when one is named, within the overall time.
  function held(next) {
    if (!args.hold || fs.existsSync(args.hold)) {
      if (args.hold) step('released');
      next();
      return;
    }
    setTimeout(() => held(next), 50);
  }

  const position = (callback) => client.getPosition(callback);
  const script = [
    (next) => expecting('playing',
                        (done) => client.load(args.media,
                                              {autoplay: true, contentType: 'video/mp4'},
                                              checked('loaded', done)),
                        next),
    held,
    (next) => until(position, (value) => value > 0, 'position', next),
    (next) => expecting('paused', (done) => client.pause(checked('Pause', done)), next),
    (next) => expecting('stopped', (done) => client.stop(checked('Stop', done)), next),
  ];
  function next() {
    const entry = script.shift();
    if (entry === undefined) {
      console.log('done: ' + steps.join(', '));
      process.exit(0);
    }
    entry(next);
  }

  let first = true;
  client.on('status', (event) => {
    if (!first) return;
    first = false;
    step('initial event ' + event.TransportState);
    next();
  });
});
