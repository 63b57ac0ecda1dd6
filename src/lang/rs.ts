<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>Aboutdialog</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>str_about</source>
        <translation>О программме</translation>
    </message>
    <message>
        <source>update</source>
        <translation>Проверить Обновление</translation>
    </message>
    <message>
        <source>policy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>protocol</source>
        <translation>Service Agreement</translation>
    </message>
    <message>
        <source>This is the latest version</source>
        <translation>Это последняя версия</translation>
    </message>
</context>
<context>
    <name>AddOnlineDevDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>str_add_device</source>
        <translation>Добавить устройство</translation>
    </message>
    <message>
        <source>str_start_mirror</source>
        <translation>Начать показ</translation>
    </message>
</context>
<context>
    <name>ConnectcodeerrDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>str_add_device</source>
        <translation>Добавить устройство</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;str_password_err&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;Неверный код&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>str_input</source>
        <translation>Ввести снова</translation>
    </message>
</context>
<context>
    <name>ConnectingDialog</name>
    <message>
        <source>Reconnecting</source>
        <translation>Переподключение</translation>
    </message>
    <message>
        <source>ReconnectingTip01</source>
        <translation>Ошибка сети! Переподключение: %1 (всего: %2)</translation>
    </message>
    <message>
        <source>str_cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>CustomMessageBox</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>Pelmira</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>Waiting for screen sharing permission, please wait...</source>
        <translation>Ожидание разрешения на показ экрана, подождите...</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>Разрешить</translation>
    </message>
    <message>
        <source>Denyed</source>
        <translation>Запретить</translation>
    </message>
</context>
<context>
    <name>DialogPassword</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>inputPS</source>
        <translation>Введите пароль</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>loading</source>
        <translation>Подключение...</translation>
    </message>
    <message>
        <source>ps_error</source>
        <translation>Не удалось подключиться</translation>
    </message>
    <message>
        <source>keep_same_network</source>
        <translation>Убедитесь, что компьютер и приёмник находятся в одной сети</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Incorrect_input</source>
        <translation>Неверный ввод или устройства не в одной сети</translation>
    </message>
    <message>
        <source>Please enter again</source>
        <translation>Введите ещё раз</translation>
    </message>
    <message>
        <source>input password</source>
        <translation>Введите пароль</translation>
    </message>
    <message>
        <source>input %1 password</source>
        <translation>Введите пароль устройства %1</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Поле ввода не может быть пустым!</translation>
    </message>
</context>
<context>
    <name>DialogPublic</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>str_deny</source>
        <translation>Отклонить</translation>
    </message>
    <message>
        <source>str_accept</source>
        <translation>Принять</translation>
    </message>
</context>
<context>
    <name>DialogReconnect</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>ReconnectingTip01</source>
        <translation>Ошибка сети! Переподключение: %1 (всего: %2)</translation>
    </message>
</context>
<context>
    <name>Dialogpwerror</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect_input</source>
        <translation>Неверный ввод или сеть!</translation>
    </message>
    <message>
        <source>Please enter again</source>
        <translation>Введите заново</translation>
    </message>
</context>
<context>
    <name>GroupDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;str_mirrordevice&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;Устройства&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>GroupMirror</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Auto Accept</source>
        <translation>Принимать автоматически</translation>
    </message>
    <message>
        <source>need Auth</source>
        <translation>Спрашивать меня</translation>
    </message>
    <message>
        <source>str_InviteCast</source>
        <translation>Приглашения к показу</translation>
    </message>
    <message>
        <source>str_devicename</source>
        <translation>Имя </translation>
    </message>
    <message>
        <source>str_get_logs</source>
        <translation>Открыть журналы</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt; color:#ffffff;&quot;&gt;TolvekCast&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>str_connect_same_net</source>
        <translation>Убедитесь, что Ваше устройство подключено к той же сети.</translation>
    </message>
    <message>
        <source>loading</source>
        <translation>Подключение…</translation>
    </message>
    <message>
        <source>str_unknow</source>
        <translation>Нет подключения к сети</translation>
    </message>
    <message>
        <source>str_ethernet</source>
        <translation>&lt;Ethernet&gt;</translation>
    </message>
    <message>
        <source>str_gsm</source>
        <translation>&lt;Мобильная сеть&gt;</translation>
    </message>
    <message>
        <source>str_current_network</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;当前网络: &lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>Убедитесь, что Ваше устройство подключено к той же сети.</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;Mirava-Q7-5G&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation> </translation>
    </message>
    <message>
        <source>Screening guide</source>
        <translation>Руководство пользователя</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Connect_to&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>Подключено к：</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;D&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;IP&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>exclusive</source>
        <translation>Блокировать других</translation>
    </message>
    <message>
        <source>fullscreen</source>
        <translation>Полноэкранный режим</translation>
    </message>
    <message>
        <source>dirconnet</source>
        <translation>Отключить</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>готов поделиться</translation>
    </message>
    <message>
        <source>share</source>
        <translation>Трансляция экрана</translation>
    </message>
    <message>
        <source>tv_mirror</source>
        <translation>Трансляция ТВ</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;来源:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>投电脑全屏</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>投拓展屏</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>投程序窗口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;当前网络:MiravaQ7-5&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please input pincode or IP</source>
        <translation>Введите IP или PIN-код для подключения</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Поле не может быть пустым!</translation>
    </message>
    <message>
        <source>Ready to share</source>
        <translation>Готово к показу экрана</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Восстановить</translation>
    </message>
    <message>
        <source>str_unexclusive</source>
        <translation>Разрешить другим</translation>
    </message>
    <message>
        <source>str_lock_cast</source>
        <translation>Запретить другим показ экрана</translation>
    </message>
    <message>
        <source>str_unlock_cast</source>
        <translation>Разрешить другим показ экрана</translation>
    </message>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>Приёмник отключил эту функцию!</translation>
    </message>
    <message>
        <source>Sharing screen</source>
        <translation>Идёт трансляция</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Пауза</translation>
    </message>
    <message>
        <source>Please stop TV Mirror first!</source>
        <translation>Сначала остановите TV Mirror!</translation>
    </message>
    <message>
        <source>openfile</source>
        <translation>Открыть файл</translation>
    </message>
</context>
<context>
    <name>Mastercontrol</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
</context>
<context>
    <name>Messenger</name>
    <message>
        <source>Wait for permission…</source>
        <translation>Ожидание разрешения…</translation>
    </message>
    <message>
        <source>TVMirror_Request is denied!</source>
        <translation>Сервер отклонил ваш запрос на просмотр экрана</translation>
    </message>
    <message>
        <source>Request is denied!</source>
        <translation>Запрос отклонён!</translation>
    </message>
    <message>
        <source>Request timed out!</source>
        <translation>Время ожидания запроса истекло!</translation>
    </message>
    <message>
        <source>Invitation for sharing screen</source>
        <translation> приглашает вас показать свой экран</translation>
    </message>
</context>
<context>
    <name>NetworkInfo</name>
    <message>
        <source>########## 设备%1 ############</source>
        <translation>########## Устройство %1 ############</translation>
    </message>
    <message>
        <source>接口名称：</source>
        <translation>Имя интерфейса:</translation>
    </message>
    <message>
        <source>设备名称：</source>
        <translation>Имя устройства:</translation>
    </message>
    <message>
        <source>硬件地址：</source>
        <translation>Аппаратный адрес:</translation>
    </message>
</context>
<context>
    <name>OfflinehistoryWidget</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt;&quot;&gt;str_listnull&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt;&quot;&gt;История подключений пуста&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>OnlineWidget</name>
    <message>
        <source>Please input pincode or IP</source>
        <translation>Введите IP или PIN-код для подключения</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Необходимо ввести информацию!</translation>
    </message>
    <message>
        <source>str_devices_list</source>
        <translation>Список устройств</translation>
    </message>
    <message>
        <source>History</source>
        <translation>История</translation>
    </message>
</context>
<context>
    <name>clientname</name>
    <message>
        <source>Connect</source>
        <translation>Подключить</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>Не в сети</translation>
    </message>
</context>
<context>
    <name>devicename</name>
    <message>
        <source>Dialog</source>
        <translation>Сеть: %1</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>name show server</source>
        <translation>Ваше имя будет показано на приемнике</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Необходимо ввести информацию!</translation>
    </message>
</context>
<context>
    <name>PreviewDrawWidget</name>
    <message>
        <source>Form</source>
        <translation>Форма</translation>
    </message>
</context>
<context>
    <name>desktop_preview</name>
    <message>
        <source>Loading...</source>
        <translation>Подключение…</translation>
    </message>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>Данная возможность отключена на стороне получателя!</translation>
    </message>
</context>
<context>
    <name>desktop_preview_toolbar</name>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>Данная возможность отключена на стороне получателя!</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Форма</translation>
    </message>
</context>
<context>
    <name>desktop_preview_v2</name>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>Данная возможность отключена на стороне получателя!</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Форма</translation>
    </message>
</context>
</TS>
