#!/usr/bin/env python3
"""Writes the bundled sample records under examples/ as ISO 2709 files.

Each record has a standard leader and directory, an odd base address and its
text in code page 866. Run it from anywhere; it rewrites the files in place:

    tools/make-samples.py
"""

import pathlib

from iso2709 import data_field, iso2709

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def fixed_data(date, year, country, language):
    """An 008 of 40 characters for a book."""
    field = f"{date}s{year}    {country:<3}           000 1 {language} d"
    assert len(field) == 40, field
    return field


def record(leader_kind, fields):
    """ISO 2709 bytes of one record.

    leader_kind: positions 5 to 7 of the leader (status, type, level).
    fields: (tag, body) pairs; a control field's body is its text, a data
    field's body is (indicators, [(code, data), ...]).
    """
    bodies = [(tag, body if isinstance(body, str) else data_field(*body))
              for tag, body in fields]
    record = iso2709(bodies, kind=leader_kind)
    # Every length and start fits its digits.
    assert all(len(body) < 9999 for _, body in bodies), fields[0]
    assert len(record) <= 99999, fields[0]
    return record


BOOKS = [
    # A personal author and one co-author.
    record("nam", [
        ("001", "RU-TALVIK-0101"),
        ("008", fixed_data("880301", "1988", "nju", "eng")),
        ("100", ("1 ", [("a", "Kernighan, Brian W.")])),
        ("245", ("14", [("a", "The C programming language"),
                        ("c", "Brian W. Kernighan, Dennis M. Ritchie")])),
        ("250", ("  ", [("a", "2nd ed.")])),
        ("260", ("  ", [("a", "Englewood Cliffs, N.J."),
                        ("b", "Prentice Hall"), ("c", "1988")])),
        ("300", ("  ", [("a", "xii, 272 p."), ("b", "ill."), ("c", "24 cm")])),
        ("700", ("1 ", [("a", "Ritchie, Dennis M.")])),
    ]),
    # A personal author and two co-authors: the first and "и др.".
    record("nam", [
        ("001", "RU-TALVIK-0102"),
        ("008", fixed_data("011120", "2001", "ru", "rus")),
        ("100", ("1 ", [("a", "Ахо, А.")])),
        ("245", ("10", [("a", "Компиляторы"),
                        ("b", "принципы, технологии и инструменты"),
                        ("c", "Альфред Ахо, Рави Сети, Джеффри Ульман ; "
                              "пер. с англ.")])),
        ("246", ("31", [("a", "Compilers")])),
        ("260", ("  ", [("a", "М."), ("b", "Вильямс"), ("c", "2001")])),
        ("300", ("  ", [("a", "768 с."), ("b", "ил."), ("c", "24 см")])),
        ("700", ("1 ", [("a", "Сети, Р.")])),
        ("700", ("1 ", [("a", "Ульман, Д.")])),
    ]),
    # A personal name with its titles and dates in the heading.
    record("nam", [
        ("001", "RU-TALVIK-0103"),
        ("008", fixed_data("720515", "1972", "ru", "rus")),
        ("100", ("1 ", [("a", "Толстой, Лев Николаевич"), ("c", "граф"),
                        ("d", "1828-1910")])),
        ("245", ("10", [("a", "Анна Каренина"),
                        ("b", "роман в восьми частях"),
                        ("c", "Л. Н. Толстой")])),
        ("260", ("  ", [("a", "М."), ("b", "Художественная литература"),
                        ("c", "1972")])),
        ("300", ("  ", [("a", "862 с."), ("b", "ил."), ("c", "21 см")])),
    ]),
]

SERIES = [
    # Two series statements from field 440.
    record("nam", [
        ("001", "RU-TALVIK-0201"),
        ("008", fixed_data("780910", "1978", "ru", "rus")),
        ("100", ("1 ", [("a", "Гоголь, Н. В.")])),
        ("245", ("10", [("a", "Мёртвые души"), ("b", "поэма"),
                        ("c", "Н. В. Гоголь ; вступ. ст. и коммент. "
                              "Ю. В. Манна")])),
        ("260", ("  ", [("a", "М."), ("b", "Художественная литература"),
                        ("c", "1978")])),
        ("300", ("  ", [("a", "399 с."), ("c", "21 см")])),
        ("440", (" 0", [("a", "Классики и современники"),
                        ("p", "Русская классическая литература")])),
        ("440", (" 0", [("a", "Школьная библиотека"), ("v", "вып. 12")])),
    ]),
    # A series statement from field 490 with its ISSN and number.
    record("nam", [
        ("001", "RU-TALVIK-0202"),
        ("008", fixed_data("970612", "1997", "gw", "eng")),
        ("245", ("00", [("a", "Algorithms and data structures"),
                        ("b", "5th international workshop, WADS '97"),
                        ("c", "Frank Dehne [et al.] (eds.)")])),
        ("260", ("  ", [("a", "Berlin"), ("b", "Springer"), ("c", "1997")])),
        ("300", ("  ", [("a", "x, 476 p."), ("c", "24 cm")])),
        ("490", ("1 ", [("a", "Lecture notes in computer science"),
                        ("x", "0302-9743"), ("v", "1272")])),
    ]),
]

HEADINGS = [
    # A corporate name with its subordinate unit.
    record("nam", [
        ("001", "RU-TALVIK-0301"),
        ("008", fixed_data("990301", "1999", "ru", "rus")),
        ("110", ("2 ", [("a", "Российская академия наук"),
                        ("b", "Институт русского языка им. В. В. Виноградова")])),
        ("245", ("10", [("a", "Русский орфографический словарь"),
                        ("b", "около 160 000 слов"),
                        ("c", "отв. ред. В. В. Лопатин")])),
        ("260", ("  ", [("a", "М."), ("b", "Азбуковник"), ("c", "1999")])),
        ("300", ("  ", [("a", "1280 с."), ("c", "22 см")])),
    ]),
    # A meeting name with its number, date and place.
    record("nam", [
        ("001", "RU-TALVIK-0302"),
        ("008", fixed_data("880920", "1988", "bu", "rus")),
        ("111", ("2 ", [("a", "Международный съезд славистов"), ("n", "10"),
                        ("d", "1988"), ("c", "София")])),
        ("245", ("10", [("a", "Славянское языкознание"),
                        ("b", "доклады советской делегации"),
                        ("c", "отв. ред. Н. И. Толстой")])),
        ("260", ("  ", [("a", "М."), ("b", "Наука"), ("c", "1988")])),
        ("300", ("  ", [("a", "383 с."), ("c", "22 см")])),
    ]),
]

MULTIPART = [
    # One volume of a set: the general part and the specific part.
    record("nam", [
        ("001", "RU-TALVIK-0401"),
        ("008", fixed_data("780401", "1978", "ru", "rus")),
        ("100", ("1 ", [("a", "Пушкин, А. С."), ("d", "1799-1837")])),
        ("245", ("10", [("a", "Полное собрание сочинений"),
                        ("b", "в 10 т."),
                        ("c", "А. С. Пушкин ; АН СССР, Ин-т рус. лит. "
                              "(Пушкин. Дом)"),
                        ("n", "Т. 5"),
                        ("p", "Евгений Онегин. Драматические произведения")])),
        ("250", ("  ", [("a", "Изд. 4-е")])),
        ("260", ("  ", [("a", "Л."), ("b", "Наука. Ленингр. отд-ние"),
                        ("c", "1978")])),
        ("300", ("  ", [("a", "527 с."), ("b", "ил."), ("c", "22 см")])),
    ]),
]

ARTICLE = [
    # An article and the publication that holds it.
    record("naa", [
        ("001", "RU-TALVIK-0501"),
        ("008", fixed_data("840101", "1984", "er", "rus")),
        ("100", ("1 ", [("a", "Лотман, Ю. М.")])),
        ("245", ("10", [("a", "О семиосфере"), ("c", "Ю. М. Лотман")])),
        ("300", ("  ", [("a", "С. 5-23")])),
        ("773", ("0 ", [("t", "Труды по знаковым системам"),
                        ("d", "Тарту, 1984"),
                        ("g", "Вып. 17"),
                        ("k", "Учёные записки Тартуского государственного "
                              "университета ; вып. 641")])),
    ]),
]

RUSSIAN = [
    # Long Russian texts: their words are hyphenated at the line ends.
    record("nam", [
        ("001", "RU-TALVIK-0601"),
        ("008", fixed_data("030210", "1903", "ru", "rus")),
        ("100", ("1 ", [("a", "Даль, Владимир Иванович"), ("d", "1801-1872")])),
        ("245", ("10", [("a", "Толковый словарь живого великорусского языка"),
                        ("b", "в четырёх томах"),
                        ("c", "Владимир Даль ; под редакцией профессора "
                              "И. А. Бодуэна де Куртенэ")])),
        ("250", ("  ", [("a", "Третье, исправленное и значительно дополненное "
                              "издание")])),
        ("260", ("  ", [("a", "Санкт-Петербург ; Москва"),
                        ("b", "Издание Товарищества М. О. Вольф"),
                        ("c", "1903-1909")])),
        ("300", ("  ", [("a", "4 т."), ("c", "28 см")])),
    ]),
    record("nam", [
        ("001", "RU-TALVIK-0602"),
        ("008", fixed_data("930115", "1893", "ru", "rus")),
        ("100", ("1 ", [("a", "Срезневский, Измаил Иванович")])),
        ("245", ("10", [("a", "Материалы для словаря древнерусского языка по "
                              "письменным памятникам"),
                        ("c", "труд И. И. Срезневского ; издание Отделения "
                              "русского языка и словесности Императорской "
                              "Академии наук")])),
        ("260", ("  ", [("a", "Санкт-Петербург"),
                        ("b", "Типография Императорской Академии наук"),
                        ("c", "1893-1912")])),
        ("300", ("  ", [("a", "3 т."), ("c", "28 см")])),
        ("440", (" 0", [("a", "Сборник Отделения русского языка и "
                              "словесности Императорской Академии наук")])),
    ]),
]


def main():
    files = {
        "books.mrc": BOOKS,
        "series.mrc": SERIES,
        "headings.mrc": HEADINGS,
        "multipart.mrc": MULTIPART,
        "article.mrc": ARTICLE,
        "russian.mrc": RUSSIAN,
    }
    for name, records in files.items():
        (EXAMPLES / name).write_bytes(b"".join(records))


if __name__ == "__main__":
    main()
